// The browser's framing, the same both ways: a 32-bit little-endian length, then that many bytes of JSON.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "cli/native_host/outgoing_queue.hpp"

namespace native_host {

// Nothing at the end of input, and after a length out of range: there is no telling where the next frame would begin.
std::optional<std::string> read_frame(HANDLE input);

// Writes whatever is queued until a write fails, and then closes the queue. A message too big for the browser is left
// out; an answer to a request is replaced by an error for that request.
void stdout_writer_task(OutgoingQueue& queue, HANDLE output);

}  // namespace native_host
