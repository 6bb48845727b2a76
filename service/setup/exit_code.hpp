// How a mode that has not failed ends.
#pragma once

#include <cstdint>

#include "product.hpp"

namespace setup {

enum class ExitCode : std::uint16_t { done = 0, restart_required = product::exit_restart_required };

}  // namespace setup
