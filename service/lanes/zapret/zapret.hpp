// The DPI-bypass lane. This build cannot run the bypass: it judges a start request, refuses it, and reports that
// nothing runs. So the lane has no state, no owner and no watcher.
#pragma once

#include "service/protocol/zapret.hpp"

namespace zapret {

using Answer = Result<protocol::ZapretResponse>;

Answer handle(const protocol::ZapretStartRequest& request);
Answer handle(const protocol::ZapretStopRequest& request);
Answer handle(const protocol::ZapretStatusRequest& request);

}  // namespace zapret
