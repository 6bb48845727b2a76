// Game attach and console share, which would capture game traffic into a bridge: the core of the client's own tunnel
// run. This build cannot capture: it judges an apply request, refuses it, and reports that nothing is applied. So the
// lanes have no state, no owner and no watcher.
#pragma once

#include <optional>

#include "service/protocol/game_capture.hpp"
#include "service/protocol/run.hpp"

namespace game_capture {

using OwnRun = std::optional<protocol::ServiceRun>;

Result<protocol::GameAttachResponse> handle(const protocol::GameAttachApplyRequest& request, const OwnRun& run);
Result<protocol::GameAttachResponse> handle(const protocol::GameAttachRestoreRequest& request);
Result<protocol::GameAttachResponse> handle(const protocol::GameAttachStatusRequest& request);

Result<protocol::ConsoleShareResponse> handle(const protocol::ConsoleShareApplyRequest& request, const OwnRun& run);
Result<protocol::ConsoleShareResponse> handle(const protocol::ConsoleShareRestoreRequest& request);
Result<protocol::ConsoleShareResponse> handle(const protocol::ConsoleShareStatusRequest& request);

}  // namespace game_capture
