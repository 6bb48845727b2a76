// The lane's real-time session of Event Tracing for Windows, with the consumer that feeds its events to the callback.
#pragma once

#include "common/win/handle.hpp"
#include "service/lanes/net_usage/events.hpp"

namespace net_usage {

class TraceSession {
 public:
  // Replaces a session that an earlier run left behind. After a failure nothing is left running.
  static Result<TraceSession> start();

  TraceSession(TraceSession&&) = default;
  // The consumer's thread ends by itself; waiting for it would hold up a request until the buffers are drained.
  ~TraceSession();

 private:
  TraceSession() = default;

  static void stop_etw_session(TRACEHANDLE session);

  win::Owner<TRACEHANDLE, CloseTrace> consumer_;
  win::Owner<TRACEHANDLE, stop_etw_session> session_;  // stopped before the consumer is closed
};

// How the lane says that it could not start, with the step that failed.
std::unexpected<Error> cannot_start(std::string_view step);

}  // namespace net_usage
