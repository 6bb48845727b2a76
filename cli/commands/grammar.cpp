/*
 * Reads a command line strictly from left to right: command word, action, bare operands, options.
 * One Words object is passed from step to step, and each takes what it understands from the front,
 * so the steps cannot change places. Whatever is left over reaches read_options, which refuses
 * words it does not know. The finished request then goes through validate_command.
 */
#include "cli/commands/grammar.hpp"

#include <algorithm>

#include "cli/commands/catalog.hpp"
#include "cli/commands/validation.hpp"
#include "common/base/text.hpp"

namespace commands {
namespace {

// The arguments that have not been read yet.
class Words {
 public:
  explicit Words(std::span<const std::string> words) : rest_(words) {}

  bool empty() const { return rest_.empty(); }

  Outcome<std::string_view> take() {
    if (empty()) return fail(invalid_arguments());
    // exchange moves the span on and returns the old one, whose first word is the result. The view
    // points into the caller's strings, which must outlive it.
    return std::exchange(rest_, rest_.subspan(1)).front();
  }

  // Takes the next words if they spell `action`, in which a dash parts two words: "auto-on" is typed as "auto on".
  bool take_action(std::string_view action) {
    const auto spelling = base::split(action, '-');
    // The length is tested before first(), which must not ask for more words than there are. On a
    // mismatch nothing is consumed, so the next form can be tried.
    if (rest_.size() < spelling.size() || !std::ranges::equal(spelling, rest_.first(spelling.size()))) return false;
    rest_ = rest_.subspan(spelling.size());
    return true;
  }

 private:
  std::span<const std::string> rest_;
};

// False where the argument has a value already.
bool set(std::optional<std::string>& argument, std::string_view value) {
  // The new value is stored even when false is returned, but false ends the parse. As --vpn and
  // --direct both set the route, giving the two together fails.
  return !std::exchange(argument, std::string(value));
}

bool set_json(CliCommand& command, std::string_view) {
  command.json = true;
  return true;
}

// Like the two setters below, stores first and then reports whether this command may have the
// option. A false result discards the whole command.
bool set_progress(CliCommand& command, std::string_view) {
  command.progress = true;
  return command.request.cmd == CommandKind::speedtest;
}

bool set_no_wait(CliCommand& command, std::string_view) {
  command.no_wait = true;
  return is_connection_command(command.request.cmd);
}

bool set_timeout(CliCommand& command, std::string_view text) {
  // Text that is not a number becomes 0 and so fails the range test: 1 and 3600 pass, 0 and 3601
  // do not.
  const auto seconds = base::parse_unsigned<std::uint16_t>(text).value_or(0);
  command.timeout = std::chrono::seconds(seconds);
  return is_connection_command(command.request.cmd) && seconds >= 1 && seconds <= 3600;
}

bool set_minutes(CliCommand& command, std::string_view text) {
  // Only checks that the number can be read; its range is not judged here.
  command.request.args.minutes = base::parse_unsigned<std::uint16_t>(text);
  return command.request.args.minutes.has_value();
}

// An option that fills in an argument is read for any command: which command may carry it is for the catalog to say.
struct Option {
  std::string_view name;
  bool takes_value;
  bool (*apply)(CliCommand&, std::string_view value);
};

// Names are compared whole, so a value must be a separate word: "--timeout 30", not
// "--timeout=30". Location and server are brought to one letter case, so either case may be typed.
constexpr Option options[] = {
    {"--json", false, set_json},
    {"--progress", false, set_progress},
    {"--no-wait", false, set_no_wait},
    {"--timeout", true, set_timeout},
    {"--minutes", true, set_minutes},
    {"--config", true, [](auto& to, auto text) { return set(to.request.args.config, text); }},
    {"--location", true, [](auto& to, auto text) { return set(to.request.args.location, base::to_ascii_upper(text)); }},
    {"--server", true, [](auto& to, auto text) { return set(to.request.args.server, base::to_ascii_lower(text)); }},
    {"--vpn", false, [](auto& to, auto) { return set(to.request.args.route, "vpn"); }},
    {"--direct", false, [](auto& to, auto) { return set(to.request.args.route, "direct"); }},
    {"--router", true, [](auto& to, auto text) { return set(to.request.args.router, text); }},
};

const Form& read_action(Words& words, const Command& command) {
  for (const Form& form : command.forms) {
    if (!form.action.empty() && words.take_action(form.action)) return form;
  }
  // No word has been taken here. "router" alone thus means its first form, list, while in "router
  // foo" the word foo is left for read_options, which refuses it.
  return *command.forms.begin();
}

// What a form requires is typed as a bare word, right after the action.
Outcome<> read_positionals(Words& words, const Command& command, Arguments& args) {
  const Form& form = read_action(words, command);
  // The action comes from the form and not from the typed words, so "auto on" is stored as
  // "auto-on", and a bare "pause" is sent with the action on.
  if (form.needs("action")) args.action = form.action;
  if (form.needs("mode")) args.mode = TRY(words.take());
  if (form.needs("profile")) args.profile = TRY(words.take());
  if (form.needs("game")) args.game = TRY(words.take());
  return {};
}

Outcome<> read_options(Words& words, CliCommand& command) {
  bool given[std::size(options)] = {};
  while (!words.empty()) {
    const std::string_view name = TRY(words.take());
    const Option* option = std::ranges::find(options, name, &Option::name);
    // The end test must come before the index, which is the option's position in the table. A
    // second use of the same option is refused.
    if (option == std::end(options) || std::exchange(given[option - options], true)) return fail(invalid_arguments());
    const std::string_view value = option->takes_value ? TRY(words.take()) : "";
    if (!option->apply(command, value)) return fail(invalid_arguments());
  }
  // Checked after the loop, so that --json and --progress may come in either order.
  if (command.progress && !command.json) return fail(invalid_arguments());
  return {};
}

}  // namespace

Outcome<CliCommand> parse_cli_args(std::span<const std::string> arguments) {
  Words words(arguments);
  const Command* known = find_command(TRY(words.take()), Caller::terminal);
  if (!known) return fail(invalid_arguments());

  // The row's limit is the starting value, 180 seconds for speedtest and 90 for most commands;
  // --timeout overwrites it later.
  CliCommand command{.request = {.cmd = known->kind}, .timeout = known->wait_limit};
  TRY(read_positionals(words, *known, command.request.args));
  TRY(read_options(words, command));
  TRY(validate_command(command.request));
  return command;
}

}  // namespace commands
