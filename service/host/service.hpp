// The life of the service: the order in which it starts, and the order in which it stops.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string_view>

#include "common/win/handle.hpp"
#include "service/host/status.hpp"
#include "service/pipe/server.hpp"

namespace host {

class Service {
 public:
  // Returns when the service has stopped; reporting that is left to the caller.
  Result<> run_service(SERVICE_STATUS_HANDLE status);

  enum class Cause : bool { stop, shutdown };
  // From any thread. It does not wait, and the stop may yet be refused.
  void request_stop(Cause cause);

 private:
  void recover(std::string_view owner_sid);
  // How the serving ended, or nothing when the stop was refused.
  std::optional<Result<>> serve_until_stop(pipe::Server& server, StopProgress& progress);
  base::Duration retry_limit() const;
  void stop_lanes(StopProgress& progress);

  pipe::Handlers handlers_;
  win::Event wake_pipe_{win::Event::Reset::automatic};
  std::atomic<bool> shutting_down_ = false;  // once Windows has said so, for good
};

}  // namespace host
