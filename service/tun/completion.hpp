// The durable record of a transition's terminal operation: release, stop_for_transition or abort. It is written before
// any filter changes, committed once the world agrees with it, and cleared by the step that makes it obsolete.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

inline bool is_committed(const Completion& receipt) {
  return receipt.phase == CompletionPhase::committed;
}

inline bool is_committed_release(const Completion& receipt) {
  return is_committed(receipt) && receipt.operation == TransitionOperation::release;
}

inline bool belongs_to(const Completion& receipt, const Transition& transition) {
  return receipt.barrier == transition.barrier && receipt.owner == transition.owner;
}

// Whether the receipt records this very request, of this very client.
bool records_request(const Completion& receipt, const ClientContext& client, TransitionOperation operation,
                     const TransitionBarrier& barrier, const std::optional<ServiceRun>& run);

// Whether the transition is one that was released, and then put back up around the end of its run.
bool is_released_blocker(const TunnelRecords& records);

// Whether a release or an abort got as far as removing its barrier file, and only its commit failed. No transition in
// memory is no proof of that: start-up may have failed to read the file, and then its filters stand. Nor is a read
// that fails now. A file that reads but is damaged holds nothing up: no read will ever find it whole.
bool ended_before_commit(Turn& turn, const Completion& receipt);

// Whether the turn's transition, or its absence, is what the operation leads to.
Result<bool> completion_settled(Turn& turn, const Completion& receipt);

Result<> record_terminal_operation(Turn& turn, TransitionOperation operation, std::optional<ServiceRun> run);
Result<> commit_transition_completion(Turn& turn);
// After the operation has failed: withdraws the intent if the barrier is back as it was.
Result<> settle_transition_completion(Turn& turn);
// At start-up: takes the file on, once it is in line with the recovered transition.
Result<> recover_transition_completion(Turn& turn);

// The gates. Each either clears the receipt or refuses the step that it stands before. The first two also clear a file
// that start-up could not take on: it would contradict the transition once that is an orphan.
Result<> check_completion_allows_begin(Turn& turn);
Result<> check_completion_allows_start(Turn& turn);
Result<> check_completion_allows_abort(Turn& turn, const ClientContext& client, const TransitionBarrier& barrier);
Result<> check_normal_stop_completion(Turn& turn, const ServiceRun& run);
// Before the transition of an owner that has exited is cleaned up. This one goes by the file.
Result<> check_completion_against_orphan(Turn& turn);

}  // namespace tun
