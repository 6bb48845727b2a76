// Starting a thread, where failing to is an error like any other.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "common/base/result.hpp"

namespace win {

// The name is what a debugger or a crash dump shows.
Result<std::jthread> start_thread(std::string_view name, std::function<void(std::stop_token)> body);

}  // namespace win
