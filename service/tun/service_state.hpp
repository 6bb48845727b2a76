// What the service's threads share: the tunnel records that it trusts, and the flags that decide when it stops.
#pragma once

#include <optional>

#include "common/base/clock.hpp"
#include "service/foundation/unread_record.hpp"
#include "service/protocol/barrier_record.hpp"
#include "service/protocol/receipts.hpp"
#include "service/tun/record_store.hpp"

namespace tun {

// Each but the run mirrors one record file, and changes only after that file has.
struct TunnelRecords {
  std::optional<protocol::DurableTransitionBarrier> transition;
  std::optional<protocol::ServiceRun> active_run;
  std::optional<protocol::TransitionOwner> run_owner;  // an old marker does not name it
  std::optional<protocol::DurableTransitionCompletion> completion;
  std::optional<protocol::DurableStartCompletion> start_receipt;
  // A receipt that start-up read but could not settle. Only its start's repeat answers from it, so that the start does
  // not run a second time; nothing else judges by it, and it goes as soon as the receipt file changes.
  std::optional<protocol::DurableStartCompletion> unsettled_receipt;
  // Set until start-up's recovery has run whole, with when to run it again. Until then nothing is known of what the
  // files hold: a barrier may name any filter of ours, a marker a live run, a receipt its client's next answer.
  std::optional<foundation::UnreadRecord> unrecovered = foundation::UnreadRecord();

  bool holds_tunnel() const { return transition || active_run || unrecovered; }

  void drop_active_run() {
    active_run.reset();
    run_owner.reset();
  }

  bool operator==(const TunnelRecords&) const = default;
};

struct ServiceState {
  TunnelRecords records;
  base::Instant last_activity;

  // These two keep the pipe loop and the orphan cleanup out of each other's way.
  bool serving_request = false;
  bool cleanup_busy = false;

  bool stop_requested = false;  // by the service control manager
  bool stop_when_idle = false;  // the tunnel holds nothing; withdrawn if a lane still does
  bool settle_stop = false;     // the active run has died, and the stop is to settle it
};

}  // namespace tun
