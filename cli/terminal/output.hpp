// What the client prints: results on standard output, and on standard error whatever a script would not want there.
#pragma once

#include <string_view>

#include "cli/commands/error.hpp"
#include "common/json/value.hpp"

namespace terminal {

using commands::Outcome;

// These fail when standard output cannot be written, which ends the run: a watch must not outlive its reader.
Outcome<> print(std::string_view text);
Outcome<> print_json(const json::Value& value);
Outcome<> print_result(bool json, const json::Value& data);
Outcome<> print_message(bool json, std::string_view text);

void print_error(bool json, const commands::Error& error);

}  // namespace terminal
