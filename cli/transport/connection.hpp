// The client's end of the pipe that the desktop application serves for each account: one request line goes out, reply
// lines come back. Closing the connection gives the request up.
#pragma once

#include <string>

#include "cli/commands/request.hpp"
#include "cli/commands/response.hpp"
#include "cli/transport/wait.hpp"

namespace transport {

// In both directions, with the line feed.
inline constexpr std::size_t max_line_bytes = 524'288;

class PipeConnection {
 public:
  explicit PipeConnection(win::Handle pipe) : pipe_(std::move(pipe)) {}

  Result<> write_json_line(const commands::Request& request, const Wait& wait);
  Result<commands::Response> read_response(const Wait& wait);

 private:
  Result<std::string> read_json_line(const Wait& wait);

  win::Handle pipe_;
  std::string unread_;
};

// Fails with ERROR_ACCESS_DENIED when the pipe is served by another account.
Result<PipeConnection> connect_pipe(const Wait& wait);

// For an application that has just been started: tries again after each `pause` until its pipe is there.
Result<PipeConnection> await_pipe(const Wait& wait, base::Duration pause);

// Whether a failure to connect means that the application is not running, rather than that it is out of reach.
bool is_app_unavailable(const Error& error);

}  // namespace transport
