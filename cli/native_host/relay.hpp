// Carries one browser request to the application, over a connection of its own, and the replies back.
#pragma once

#include <optional>

#include "cli/browser/messages.hpp"
#include "cli/native_host/browser_stop.hpp"
#include "cli/native_host/connection_turn.hpp"
#include "cli/native_host/pending_requests.hpp"
#include "cli/native_host/shared.hpp"

namespace native_host {

struct RelayTask {
  browser::MessageId id;
  commands::Request request;
  bool may_start_app = false;
  base::Instant deadline;
  std::optional<ConnectionTurn> turn;                  // of a connection command
  std::optional<DisconnectSubscription> subscription;  // of a connect or reconnect
  std::optional<PendingGuard> pending;                 // of a speed test
  bool stop_sync_failed = false;                       // of a disconnect that the other browsers will not hear of
};

// Blocks until the request has ended. Whatever happens, the browser gets exactly one final answer.
void host_request_task(Shared& shared, RelayTask task);

}  // namespace native_host
