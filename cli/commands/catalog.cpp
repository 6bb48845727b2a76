/*
 * Holds the table of commands and answers questions about it. find_command goes from a typed or
 * received word to a row, and find_form from a finished request to the one form that its action
 * selects. Both return pointers into the constant table, so callers may keep them and must not
 * free them. Form::needs and Form::takes then judge single argument keys.
 */
#include "cli/commands/catalog.hpp"

#include <algorithm>

#include "common/base/clock.hpp"
#include "common/base/text.hpp"

namespace commands {
namespace {

using enum Caller;
using Kind = CommandKind;

// Gives the last column a readable name. A form that leaves the column out keeps the default
// false: "router on" may start the application, "pause on" may not.
constexpr bool starts_app = true;

// clang-format off
const Command catalog[] = {
    // command         caller      action      required                optional
    {Kind::status,     both,     {{}}},
    {Kind::connect,    both,     {{"",         "",                     "config location browserStop", starts_app}}},
    {Kind::disconnect, both,     {{}}},
    {Kind::reconnect,  both,     {{"",         "",                     "",                starts_app}}},
    {Kind::toggle,     terminal, {{"",         "",                     "",                starts_app}}},
    {Kind::configs,    both,     {{}}},
    {Kind::select,     both,     {{"",         "",                     "config location", starts_app}}},
    {Kind::refresh,    both,     {{"",         "",                     "",                starts_app}}},
    {Kind::mode,       both,     {{"",         "mode",                 "",                starts_app}}},
    {Kind::ip,         terminal, {{}}},
    {Kind::watch,      terminal, {{}}},
    {Kind::ready,      relay,    {{}}},
    {Kind::open,       both,     {{"",         "",                     "",                starts_app}}},
    {Kind::speedtest,  both,     {{"",         "",                     "server route",    starts_app}}, 180s},
    {Kind::router,     both,     {{"list",     "",                     "router"},
                                  {"on",       "",                     "router",          starts_app},
                                  {"off",      "",                     "router",          starts_app},
                                  {"toggle",   "",                     "router",          starts_app}}},
    {Kind::pause,      both,     {{"on",       "",                     "minutes"},
                                  {"extend",   "",                     "minutes"},
                                  {"resume"},
                                  {"toggle",   "",                     "minutes"}}},
    {Kind::profile,    both,     {{"list"},
                                  {"apply",    "profile",              "",                starts_app}}, 150s},
    {Kind::gaming,     terminal, {{"list"},
                                  {"start",    "",                     "",                starts_app},
                                  {"stop"},
                                  {"toggle",   "",                     "",                starts_app},
                                  {"select",   "game",                 "",                starts_app},
                                  {"auto-on",  "",                     "",                starts_app},
                                  {"auto-off", "",                     "",                starts_app}}, 150s},
    {Kind::latency,    both,     {{}}},
    {Kind::balancer,   browser,  {{}}},
    {Kind::autotune,   both,     {{"status"},
                                  {"on",       "",                     "config"},
                                  {"off",      "",                     "config"}}},
    {Kind::config,     browser,  {{"settings"},
                                  {"apply",    "config body revision"},
                                  {"open",     "",                     "config",          starts_app}}},
};
// clang-format on

}  // namespace

// The action never stands in the `required` column; it follows from the form having one. The form
// {"apply", "profile"} needs both action and profile, while the blank form of status needs
// neither.
bool Form::needs(std::string_view key) const {
  return key == "action" ? !action.empty() : is_among(key, required);
}

// Required keys count as taken, so the `optional` column need not repeat them.
bool Form::takes(std::string_view key) const {
  return needs(key) || is_among(key, optional);
}

const Command* find_command(std::string_view word, Caller caller) {
  for (const Command& command : catalog) {
    // Rows marked `both` match whichever caller asks; other rows need the exact caller. "ready" is
    // therefore not found for the terminal, nor "toggle" for the browser.
    if (json::name_of(command.kind) == word && (command.caller == caller || command.caller == both)) return &command;
  }
  return nullptr;
}

const Form* find_form(const Request& request) {
  // The search result is used without a test for the end, so each CommandKind must have a row in
  // the table.
  for (const Form& form : std::ranges::find(catalog, request.cmd, &Command::kind)->forms) {
    // A missing action compares as an empty one. connect without an action finds its single form,
    // but router without an action finds none, as its forms all name one.
    if (form.action == request.args.action.value_or("")) return &form;
  }
  return nullptr;
}

bool may_start_app(const Request& request) {
  const Form* form = find_form(request);
  // An unknown action gives false here rather than an error.
  return form && form->starts_app;
}

// The command line accepts --no-wait and --timeout for these commands alone. select and refresh
// are not among them, although they may start the application.
bool is_connection_command(CommandKind kind) {
  return kind == Kind::connect || kind == Kind::disconnect || kind == Kind::reconnect || kind == Kind::toggle;
}

bool is_among(std::string_view word, std::string_view words) {
  // Compares whole words: "config" is among "config location", "conf" is not. An empty word is
  // ruled out first, so that it cannot match an empty piece of the split.
  return !word.empty() && std::ranges::count(base::split(words, ' '), word) > 0;
}

}  // namespace commands
