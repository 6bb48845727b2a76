// What all the threads of a host have in common.
#pragma once

#include "cli/native_host/outgoing_queue.hpp"
#include "common/base/clock.hpp"
#include "common/win/handle.hpp"

namespace native_host {

struct Shared {
  const base::Clock& clock;
  OutgoingQueue outgoing_queue;
  win::Event app_launch_signal{};  // a relay has just started the application
};

}  // namespace native_host
