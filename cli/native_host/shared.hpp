// What all the threads of a host have in common.
#pragma once

#include <mutex>

#include "cli/native_host/outgoing_queue.hpp"
#include "common/base/clock.hpp"
#include "common/win/handle.hpp"

namespace native_host {

struct Shared {
  const base::Clock& clock;
  OutgoingQueue outgoing_queue;
  win::Event app_launch_signal{};  // a relay has just started the application
  // A process is created suspended and resumed at the end of the same call. The host does not end in between, or it
  // would leave a frozen application behind.
  std::mutex launch_in_progress{};
};

}  // namespace native_host
