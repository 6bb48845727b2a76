// The command line: a command word, perhaps an action and its operand, then options.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "cli/commands/error.hpp"
#include "cli/commands/request.hpp"

namespace commands {

struct CliCommand {
  Request request;
  std::chrono::seconds timeout;
  bool json = false;
  bool progress = false;
  bool no_wait = false;
};

// Takes the arguments after the program's name. The request has passed `validate_command`.
Outcome<CliCommand> parse_cli_args(std::span<const std::string> arguments);

}  // namespace commands
