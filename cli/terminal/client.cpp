#include "cli/terminal/client.hpp"

#include <algorithm>

#include "cli/commands/about.hpp"
#include "cli/terminal/output.hpp"
#include "cli/terminal/run.hpp"
#include "common/win/clock.hpp"

namespace terminal {
namespace {

Outcome<> perform(std::span<const std::string> arguments) {
  if (arguments.size() == 2 && arguments[0] == "completions") {
    return print(TRY(commands::completion_script(arguments[1])));
  }
  if (arguments.size() == 1 && arguments[0] == "--version") return print(commands::version_line());
  if (arguments.size() == 1 && arguments[0] == "--help") return print(commands::help_text());
  return run_command(TRY(commands::parse_cli_args(arguments)), win::system_clock());
}

}  // namespace

int run_client(std::span<const std::string> arguments) {
  const Outcome<> outcome = perform(arguments);
  if (outcome) return 0;

  // Looked for anew, because arguments that could not be parsed are still answered in the form they asked for.
  print_error(std::ranges::count(arguments, "--json") > 0, outcome.error());
  // A failure never passes for a success, whatever code the application gave it.
  return std::max(outcome.error().exit, std::to_underlying(commands::Exit::failed));
}

}  // namespace terminal
