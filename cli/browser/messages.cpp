/*
 * Turns messages from the browser extension into a BrowserCommand and builds the messages that go
 * back. Incoming data enters through browser_message_to_command, which splits off cancel and hands
 * other words to to_request, where the catalog and then validate_command judge them. Refusals
 * decided here all give the same invalid_arguments error. The make_ functions hold no state; they
 * differ in their type and in whether they carry an id.
 */
#include "cli/browser/messages.hpp"

#include <algorithm>

#include "cli/commands/catalog.hpp"
#include "cli/commands/validation.hpp"
#include "common/base/text.hpp"
#include "common/json/codec.hpp"
#include "product.hpp"

namespace browser {
namespace {

using commands::invalid_arguments;
using commands::Outcome;

constexpr std::size_t max_request_bytes = 4095;

// Zero counts as no id, just like a value that is not an unsigned number.
std::optional<MessageId> as_message_id(const json::Value& value) {
  const auto id = value.as_u64();
  return id == 0u ? std::nullopt : id;
}

// The stop marker is for the host to add: a browser must not be able to vouch for its own connect.
bool is_browser_key(const commands::Command& command, std::string_view key) {
  // Looks at all forms of the command, not at the action given: for pause, minutes passes here
  // even beside resume, so that pairing is not judged at this point.
  return key != "browserStop" && std::ranges::any_of(command.forms, [&](const auto& form) { return form.takes(key); });
}

Outcome<Cancel> to_cancel(const json::Value& args) {
  const auto target = as_message_id(args["targetId"]);
  // The caller has already made sure that args is an object, so the pointer can be used. targetId
  // must be the only key.
  if (!target || args.as_object()->size() != 1) return fail(invalid_arguments());
  return Cancel{*target};
}

Outcome<commands::Request> to_request(std::string_view word, const json::Value& args) {
  const commands::Command* command = commands::find_command(word, commands::Caller::browser);
  if (!command) return fail(invalid_arguments());
  for (const auto& [key, value] : *args.as_object()) {
    if (!is_browser_key(*command, key)) return fail(invalid_arguments());
  }
  auto arguments = json::from_value<commands::Arguments>(args);
  if (!arguments) return fail(invalid_arguments());

  commands::Request request{.cmd = command->kind, .args = std::move(*arguments)};
  TRY(validate_command(request));
  // Measured on the serialized text, so key names and punctuation count too: 4095 bytes pass, 4096
  // do not.
  if (serialize_request(request).size() > max_request_bytes) return fail(invalid_arguments());
  return request;
}

}  // namespace

bool is_native_host_invocation(std::span<const std::string> arguments) {
  if (!arguments.empty() && arguments[0].starts_with("chrome-extension://")) return true;
  // The size test has to come first, because both elements are read after it.
  return arguments.size() == 2 && arguments[1] == product::firefox_id &&
         base::ends_with_ignore_ascii_case(arguments[0], ".json");
}

std::optional<MessageId> message_id(const json::Value& message) {
  return as_message_id(message["id"]);
}

Outcome<BrowserCommand> browser_message_to_command(const json::Value& message) {
  const auto word = message["cmd"].as_string();
  // A message without args is treated as one with an empty object, while args of another type are
  // refused below.
  const json::Value args = message.find("args") ? message["args"] : json::Object{};
  if (!word || !args.as_object()) return fail(invalid_arguments());

  if (word == "cancel") return to_cancel(args);
  // No catalog row is named launch: the word becomes a status request with the flag set. Since
  // status takes no arguments, launch with any key in args is refused.
  const bool launch = word == "launch";
  commands::Request request = TRY(to_request(launch ? "status" : *word, args));
  return Run{std::move(request), launch};
}

json::Value make_hello() {
  return json::Object{{"type", "hello"},
                      {"appVersion", product::version},
                      {"protocol", commands::protocol_version},
                      {"installed", true}};
}

json::Value make_acceptance_reply(MessageId id, std::string_view type) {
  return json::Object{{"type", type}, {"id", id}};
}

json::Value make_progress_reply(MessageId id, json::Value data) {
  return json::Object{{"type", "progress"}, {"id", id}, {"data", std::move(data)}};
}

json::Value make_result_reply(MessageId id, json::Value data) {
  return json::Object{{"type", "result"}, {"id", id}, {"data", std::move(data)}};
}

json::Value make_error_reply(MessageId id, const commands::Error& error) {
  return json::Object{{"type", "error"}, {"id", id}, {"error", to_json(error)}};
}

// Carries no id, so the extension cannot match it to a message of its own; the same goes for
// make_watch_error_message.
json::Value make_status_message(json::Value status) {
  return json::Object{{"type", "status"}, {"status", std::move(status)}};
}

json::Value make_watch_error_message(const commands::Error& error) {
  return json::Object{{"type", "watch_error"}, {"error", to_json(error)}};
}

}  // namespace browser
