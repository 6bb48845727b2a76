#include "common/win/pipe.hpp"

namespace win {
namespace {

struct Transfer {
  DWORD count = 0;
  DWORD status = ERROR_SUCCESS;
};

// Never returns while the system still holds the OVERLAPPED or the caller's buffer.
template <class Start>
Transfer complete(HANDLE pipe, const Patience& patience, Start start) {
  const Event done;
  OVERLAPPED overlapped{.hEvent = done.get()};
  const DWORD started = start(&overlapped) ? ERROR_SUCCESS : GetLastError();
  if (started != ERROR_SUCCESS && started != ERROR_IO_PENDING && started != ERROR_MORE_DATA) return {0, started};

  DWORD reason = ERROR_OPERATION_ABORTED;
  if (started == ERROR_IO_PENDING) {
    const HANDLE events[] = {done.get(), patience.cancel};
    if (const auto first = wait_for_any({events, patience.cancel ? 2u : 1u}, patience.limit); first != 0u) {
      reason = first ? ERROR_CANCELLED : WAIT_TIMEOUT;
      CancelIoEx(pipe, &overlapped);
    }
  }

  // An operation that finished just as it was cancelled keeps its result.
  Transfer transfer;
  if (!GetOverlappedResult(pipe, &overlapped, &transfer.count, TRUE)) transfer.status = GetLastError();
  if (transfer.status == ERROR_OPERATION_ABORTED) transfer.status = reason;
  return transfer;
}

}  // namespace

Result<> accept_pipe_client(HANDLE pipe, const Patience& patience) {
  const Transfer transfer = complete(pipe, patience, [&](OVERLAPPED* io) { return ConnectNamedPipe(pipe, io); });
  if (transfer.status == ERROR_PIPE_CONNECTED) return {};
  return check_status(transfer.status);
}

Result<PipeRead> read_pipe(HANDLE pipe, std::span<char> buffer, const Patience& patience) {
  const Transfer transfer = complete(
      pipe, patience, [&](OVERLAPPED* io) { return ReadFile(pipe, buffer.data(), buffer.size(), nullptr, io); });
  if (transfer.status != ERROR_MORE_DATA) TRY(check_status(transfer.status));
  return PipeRead{transfer.count, transfer.status == ERROR_MORE_DATA};
}

Result<> write_pipe(HANDLE pipe, std::string_view bytes, const Patience& patience) {
  const Transfer transfer = complete(
      pipe, patience, [&](OVERLAPPED* io) { return WriteFile(pipe, bytes.data(), bytes.size(), nullptr, io); });
  TRY(check_status(transfer.status));
  return check_status(transfer.count == bytes.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT);
}

}  // namespace win
