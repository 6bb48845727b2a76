#include "cli/native_host/frames.hpp"

#include "cli/browser/messages.hpp"
#include "common/base/bytes.hpp"
#include "common/win/file.hpp"

namespace native_host {
namespace {

constexpr std::size_t max_incoming_bytes = 16'384;
constexpr std::size_t max_outgoing_bytes = 1'048'576;  // a browser ends a host that sends more

std::optional<std::string> read_exactly(HANDLE input, std::size_t count) {
  auto bytes = win::read_up_to(input, count).ok();
  return bytes && bytes->size() == count ? bytes : std::nullopt;
}

// The application's numbers, written anew, can make a reply of its own well within limits grow past the browser's.
// Progress and state may be left out, as the next report makes up for them; an answer may not, or its request would
// wait for ever.
std::optional<std::string> body_for_browser(const json::Value& message) {
  std::string body = json::to_text(message);
  if (body.size() <= max_outgoing_bytes) return body;
  const auto id = browser::message_id(message);
  const auto type = message["type"].as_string();
  if (!id || (type != "result" && type != "error")) return std::nullopt;
  return json::to_text(browser::make_error_reply(*id, commands::unavailable()));
}

Result<> write_frame(HANDLE output, std::string_view body) {
  std::string frame;
  base::append_le(frame, static_cast<std::uint32_t>(body.size()));
  return win::write_all(output, frame.append(body));
}

}  // namespace

std::optional<std::string> read_frame(HANDLE input) {
  const auto header = read_exactly(input, sizeof(std::uint32_t));
  const std::size_t length = header ? base::read_le<std::uint32_t>(*header) : 0;
  if (length == 0 || length > max_incoming_bytes) return std::nullopt;
  return read_exactly(input, length);
}

void stdout_writer_task(OutgoingQueue& queue, HANDLE output) {
  for (;;) {
    const auto body = body_for_browser(queue.take());
    if (body && !write_frame(output, *body)) break;
  }
  queue.close();
}

}  // namespace native_host
