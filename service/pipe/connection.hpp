// One conversation on the service pipe: a request frame, an answer frame, and the client's acknowledgement. A frame is
// its length in four little-endian bytes, then that much JSON.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/win/pipe.hpp"

namespace pipe {

inline constexpr std::size_t header_size = 4;
inline constexpr std::size_t max_body_size = 131'072;

// Disconnects the client when it ends, which discards whatever that client has not read yet.
class Connection {
 public:
  // A wait for the client ends early when this says so. It is asked first, and again whenever `wake` is set.
  using Interruption = std::function<bool()>;

  Connection(HANDLE pipe, HANDLE wake, const base::Clock& clock) : pipe_(pipe), wake_(wake), clock_(clock) {}

  Result<std::string> read_request(const Interruption& interrupted);
  Result<> write_pipe_response(std::string_view body);
  Result<> await_acknowledgement(const Interruption& interrupted);

  // Whether some of a bad frame is known to be unread. What is left of one must not pass for an acknowledgement.
  bool has_leftovers() const { return frame_ == Frame::left_over; }
  // Discards input for up to a second, until the client acknowledges or closes, so that it gets to read its answer.
  void linger(const Interruption& interrupted);

 private:
  enum class Frame { incomplete, left_over, whole };

  Result<win::PipeRead> read(std::span<char> buffer, base::Instant deadline, const Interruption& interrupted);
  Result<> read_pipe_exact(std::span<char> buffer, base::Instant deadline, const Interruption& interrupted);

  win::Owner<HANDLE, DisconnectNamedPipe> pipe_;
  HANDLE wake_;
  const base::Clock& clock_;
  Frame frame_ = Frame::incomplete;
  bool inside_message_ = false;  // the last read left some of its message behind
};

}  // namespace pipe
