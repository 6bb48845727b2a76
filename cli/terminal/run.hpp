// The run of one command: reach the application, send the request once, and print its replies up to the last.
#pragma once

#include "cli/commands/grammar.hpp"
#include "common/base/clock.hpp"

namespace terminal {

commands::Outcome<> run_command(const commands::CliCommand& command, const base::Clock& clock);

}  // namespace terminal
