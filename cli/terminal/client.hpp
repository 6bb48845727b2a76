// The command-line client, from its arguments to its exit code.
#pragma once

#include <span>
#include <string>

namespace terminal {

int run_client(std::span<const std::string> arguments);

}  // namespace terminal
