// The road from an admitted start to a recorded run. Whatever a step leaves behind is on disk before or right after it.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// The turn holds the start's intent and, for a start under a barrier, that client's active transition.
// A failure stops what was started, as far as it can.
Result<ServiceRun> start_tun_runtime(Turn& turn, const StartRequest& request, const ClientContext& client,
                                     const Pins& pins);

}  // namespace tun
