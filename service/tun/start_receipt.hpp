// The durable record of one start. It is written before anything is staged and committed with the outcome, and each
// step that follows a start must first show that it may clear it.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

inline bool is_intent(const StartReceipt& receipt) {
  return receipt.phase == CompletionPhase::intent;
}

inline bool belongs_to(const StartReceipt& receipt, const Transition& transition) {
  return receipt.transition == transition.barrier && receipt.owner == transition.owner;
}

Result<> record_start_intent(Turn& turn, const ClientContext& client, const StartRequest& request);
bool start_receipt_matches_request(const StartReceipt& receipt, const ClientContext& client,
                                   const StartRequest& request);

// Committed, as started with `run` or, without one, as stopped.
StartReceipt committed(StartReceipt receipt, std::optional<ServiceRun> run);
// These commit the turn's receipt, which must be there.
Result<> commit_start_started(Turn& turn, const ServiceRun& run);
Result<> commit_start_runtime_stopped(Turn& turn);
Result<> remove_start_completion(Turn& turn);

// The gates. Each either clears the receipt or refuses the step that it stands before.
Result<> check_start_receipt_allows_start(Turn& turn, const ClientContext& client);
Result<> require_no_runtime_before_begin(Turn& turn);
Result<> check_stopped_start_receipt(Turn& turn, const ClientContext& client, const TransitionBarrier& barrier);
Result<> check_terminal_start_receipt(Turn& turn, const ClientContext& client,
                                      const std::optional<TransitionBarrier>& barrier, const ServiceRun& run);
// Before the transition of an owner that has exited is cleaned up. This one goes by the file.
Result<> check_start_receipt_against_orphan(Turn& turn);

}  // namespace tun
