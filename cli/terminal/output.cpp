#include "cli/terminal/output.hpp"

#include "cli/commands/rendering.hpp"
#include "common/win/console.hpp"

namespace terminal {

Outcome<> print(std::string_view text) {
  if (win::write_text(win::Stream::output, text)) return {};
  return fail(make_error(commands::Exit::failed, "output_failed", "Не удалось вывести результат"));
}

Outcome<> print_json(const json::Value& value) {
  return print(json::to_text(value) + '\n');
}

Outcome<> print_result(bool json, const json::Value& data) {
  return json ? print_json(data) : print(commands::render_result_text(data) + '\n');
}

Outcome<> print_message(bool json, std::string_view text) {
  return print_result(json, json::Object{{"message", text}});
}

void print_error(bool json, const commands::Error& error) {
  const bool printed = json && print_json(json::Object{{"error", to_json(error)}});
  if (!printed) win::write_notice(error.message);
}

}  // namespace terminal
