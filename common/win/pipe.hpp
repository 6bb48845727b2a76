// Named pipes opened for overlapped I/O. Each call blocks until it is done, its time is up or it is cancelled.
#pragma once

#include <windows.h>

#include <span>
#include <string_view>

#include "common/win/handle.hpp"

namespace win {

// A wait that runs out fails with WAIT_TIMEOUT, a cancelled one with ERROR_CANCELLED. What can be done at once is done
// whatever these say.
struct Patience {
  base::Duration limit = forever;
  HANDLE cancel = nullptr;  // an event
};

struct PipeRead {
  std::size_t count;
  bool more;  // the message goes on beyond the buffer
};

Result<> accept_pipe_client(HANDLE pipe, const Patience& patience = {});
Result<PipeRead> read_pipe(HANDLE pipe, std::span<char> buffer, const Patience& patience = {});
// One message, on a pipe that has messages.
Result<> write_pipe(HANDLE pipe, std::string_view bytes, const Patience& patience = {});

}  // namespace win
