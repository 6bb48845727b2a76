// The rules that every request passes before it is sent, whoever built it.
#pragma once

#include "cli/commands/error.hpp"
#include "cli/commands/request.hpp"

namespace commands {

Outcome<> validate_command(const Request& request);

}  // namespace commands
