// Every command, with who may give it and which arguments it carries. The command line's grammar, the translation of
// browser messages and the check before sending all read this one table.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string_view>

#include "cli/commands/request.hpp"

namespace commands {

enum class Caller : std::uint8_t { terminal, browser, both, relay };

// One way to give a command. Arguments are listed by their keys, with blanks in between.
struct Form {
  std::string_view action;
  std::string_view required;
  std::string_view optional;
  bool starts_app = false;

  bool needs(std::string_view key) const;
  bool takes(std::string_view key) const;
};

struct Command {
  CommandKind kind;
  Caller caller;
  std::initializer_list<Form> forms;    // the first is what the command line means when it names no action
  std::chrono::seconds wait_limit{90};  // on the command line
};

// Null where there is no such command, or `caller` may not give it.
const Command* find_command(std::string_view word, Caller caller);
// Null where the command has no such action.
const Form* find_form(const Request& request);

// Whether the request is reason enough to start the application when it is not running.
bool may_start_app(const Request& request);

// The commands that bring the VPN up or down.
bool is_connection_command(CommandKind kind);

// Whether `word` is one of the blank-separated `words`.
bool is_among(std::string_view word, std::string_view words);

}  // namespace commands
