/*
 * Produces the help text, the version line and the shell completion scripts from constants alone.
 * The bash and zsh scripts are one template each, filled from the two word lists below, while fish
 * gets its script from a loop.
 */
#include "cli/commands/about.hpp"

#include "cli/commands/request.hpp"
#include "embedded/help_txt.hpp"
#include "product.hpp"

namespace commands {
namespace {

// Kept apart from the catalog, so a new command is offered by the shells only once it is added
// here. The pieces join into one literal, which is why the first ends with a blank.
constexpr std::string_view words =
    "status connect disconnect reconnect toggle configs select refresh mode ip watch speedtest router pause profile "
    "gaming latency autotune open completions";
constexpr std::string_view options =
    "--json --config --location --no-wait --timeout --server --vpn --direct --router --minutes";

std::string fish_script() {
  // In fish, -f turns off file names and -r marks an option that needs a value. Long options are
  // named without dashes, so this loop has its own list to keep in step with `options`.
  std::string script = fmt::format("complete -c quenderwick -f -a '{}'\n", words);
  for (const char* option : {"json", "config -r", "location -r", "timeout -r", "no-wait",
                             "server -r -a 'yandex cloudflare'", "vpn", "direct", "router -r", "minutes -r"}) {
    script += fmt::format("complete -c quenderwick -l {}\n", option);
  }
  return script;
}

}  // namespace

std::string_view help_text() {
  return embedded::help_txt;
}

std::string version_line() {
  return fmt::format("quenderwick {} (протокол {})\n", product::version, protocol_version);
}

Outcome<std::string> completion_script(std::string_view shell) {
  if (shell == "bash") return fmt::format("complete -W '{} --help --version {}' quenderwick\n", words, options);
  if (shell == "zsh") {
    return fmt::format("#compdef quenderwick\n_arguments '1:команда:({})' '*:аргумент:({})'\n", words, options);
  }
  if (shell == "fish") return fish_script();
  return fail(invalid_arguments());
}

}  // namespace commands
