#include "cli/native_host/frames.hpp"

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

Result<> write_frame(HANDLE output, const std::string& body) {
  if (body.size() > max_outgoing_bytes) return {};
  std::string length;
  base::append_le(length, static_cast<std::uint32_t>(body.size()));
  return win::write_all(output, length + body);
}

}  // namespace

std::optional<std::string> read_frame(HANDLE input) {
  const auto header = read_exactly(input, sizeof(std::uint32_t));
  const std::size_t length = header ? base::read_le<std::uint32_t>(*header) : 0;
  if (length == 0 || length > max_incoming_bytes) return std::nullopt;
  return read_exactly(input, length);
}

void stdout_writer_task(OutgoingQueue& queue, HANDLE output) {
  while (write_frame(output, json::to_text(queue.take()))) continue;
  queue.close();
}

}  // namespace native_host
