// The vocabulary between the browser extension and its host: what the extension may ask, and what it is told.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "cli/commands/error.hpp"
#include "cli/commands/request.hpp"
#include "common/json/value.hpp"

namespace browser {

// Whether the arguments after the program's name are those with which a browser starts a host.
bool is_native_host_invocation(std::span<const std::string> arguments);

// Chosen by the extension, and echoed in every answer.
using MessageId = std::uint64_t;

struct Cancel {
  MessageId target;
};

struct Run {
  commands::Request request;
  bool launch = false;  // start the application, though the request alone would not
};

using BrowserCommand = std::variant<Cancel, Run>;

// A message without one cannot be answered.
std::optional<MessageId> message_id(const json::Value& message);

commands::Outcome<BrowserCommand> browser_message_to_command(const json::Value& message);

json::Value make_hello();
// `type` is "accepted" or "approval".
json::Value make_acceptance_reply(MessageId id, std::string_view type);
json::Value make_progress_reply(MessageId id, json::Value data);
json::Value make_result_reply(MessageId id, json::Value data);
json::Value make_error_reply(MessageId id, const commands::Error& error);
json::Value make_status_message(json::Value status);
json::Value make_watch_error_message(const commands::Error& error);

}  // namespace browser
