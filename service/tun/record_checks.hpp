// What must hold of each record. The checks run before every write and after every read.
#pragma once

#include <optional>
#include <string_view>

#include "service/protocol/barrier_record.hpp"
#include "service/protocol/receipts.hpp"

namespace tun {

// The account that a record must belong to; without one, a record need only agree with itself.
using ExpectedSid = std::optional<std::string_view>;

// Where a pending run's stage may lie depends on the machine, so that check is handed in. Where the machine cannot be
// looked at, it fails with the system's code, which a reader tells from a damaged record.
using PendingRunCheck = Result<> (*)(const protocol::TransitionPendingRun&);

// A run that an older protocol started comes back as one of the current protocol.
Result<protocol::DurableRuntime> check_runtime_marker(protocol::DurableRuntime marker, ExpectedSid sid);
Result<> validate_start_completion(const protocol::DurableStartCompletion& receipt, ExpectedSid sid,
                                   PendingRunCheck check_pending_run);
Result<> check_transition_completion(const protocol::DurableTransitionCompletion& receipt, ExpectedSid sid);
Result<> check_durable_barrier(const protocol::DurableTransitionBarrier& record, ExpectedSid sid,
                               PendingRunCheck check_pending_run);

}  // namespace tun
