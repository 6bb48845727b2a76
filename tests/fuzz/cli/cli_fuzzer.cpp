// Takes the same bytes as a reply of the application and as a message of a browser.
#include <cstdlib>

#include "cli/browser/messages.hpp"
#include "cli/commands/rendering.hpp"
#include "cli/commands/response.hpp"
#include "cli/commands/validation.hpp"
#include "common/base/unicode.hpp"
#include "common/json/codec.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

void try_as_reply(std::string_view line) {
  const auto reply = commands::parse_response(line);
  if (!reply) return;
  require(base::is_utf8(commands::render_result_text(reply->payload())));
  require(base::is_utf8(commands::render_speedtest_progress(reply->payload())));
  const json::Value answer =
      reply->error ? browser::make_error_reply(1, *reply->error) : browser::make_result_reply(1, reply->payload());
  require(json::parse(json::to_text(answer)).has_value());
}

// Whatever a browser gets through is one short line, which the application reads as a valid request.
void try_as_browser_message(std::string_view frame) {
  const auto command = browser::browser_message_to_command(json::parse(frame).value_or(nullptr));
  const auto* run = command ? std::get_if<browser::Run>(&*command) : nullptr;
  if (!run) return;
  const std::string line = serialize_request(run->request);
  require(line.size() < 4096 && !line.contains('\n'));
  const auto received = json::from_text<commands::Request>(line);
  require(received && validate_command(*received) && !received->args.browser_stop);
  require(serialize_request(*received) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  try_as_reply({data, size});
  try_as_browser_message({data, size});
  return 0;
}
