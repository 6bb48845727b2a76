#include "service/tun/start_receipt.hpp"

#include "common/win/digest.hpp"
#include "service/tun/barrier.hpp"
#include "service/tun/removal.hpp"

namespace tun {
namespace {

std::string request_digest(const StartRequest& request) {
  return win::sha256_hex(exact_start_request_json(request));
}

Result<> save(Turn& turn, StartReceipt next) {
  TRY(turn.files.write(next));
  turn.start_receipt = std::move(next);
  turn.unsettled_receipt.reset();
  return {};
}

// The start has an outcome, and whatever it ran has ended.
Result<bool> start_run_finished(Turn& turn, const StartReceipt& receipt) {
  if (is_intent(receipt)) return false;
  return !receipt.run || !TRY(turn.cores.run_alive(*receipt.run));
}

// A start whose own cleanup failed is left as an intent. The abort of its transition finishes that cleanup.
Result<> settle_unfinished_start(Turn& turn) {
  const StartReceipt& receipt = *turn.start_receipt;
  const auto& transition = turn.transition;
  const bool exact = transition && belongs_to(receipt, *transition) && !transition->bound_run &&
                     (!transition->pending_run || transition->pending_run == receipt.pending_run);
  if (!exact) return fail("receipt failed Windows TUN start не подтверждает exact cleanup");
  if (receipt.pending_run && !transition->pending_run) TRY(turn.cores.stop_pending_runtime(*receipt.pending_run));
  TRY(reduce_transition_to_baseline(turn));
  if (TRY(turn.files.probe_runtime_marker())) return fail("failed Windows TUN start сохранил durable runtime marker");
  return commit_start_runtime_stopped(turn);
}

Result<bool> agrees_with_orphan(Turn& turn, const StartReceipt& receipt) {
  const Transition& orphan = *turn.transition;
  if (is_intent(receipt)) return true;
  if (!receipt.run) return is_baseline_only(orphan);
  if (orphan.bound_run) return orphan.bound_run == receipt.run;
  // The record drops a stopped run before the receipt is committed, and a crash can come between the two.
  return start_run_finished(turn, receipt);
}

}  // namespace

Result<> record_start_intent(Turn& turn, const ClientContext& client, const StartRequest& request) {
  return save(turn, {.owner = owner_of(client),
                     .request_sha256 = request_digest(request),
                     .run_id = request.run_id,
                     .transition = request.transition});
}

bool start_receipt_matches_request(const StartReceipt& receipt, const ClientContext& client,
                                   const StartRequest& request) {
  return owner_matches_client(receipt.owner, client) && receipt.run_id == request.run_id &&
         receipt.transition == request.transition && receipt.request_sha256 == request_digest(request);
}

StartReceipt committed(StartReceipt receipt, std::optional<ServiceRun> run) {
  receipt.phase = CompletionPhase::committed;
  receipt.outcome = run ? StartOutcome::started : StartOutcome::runtime_stopped;
  receipt.pending_run.reset();
  receipt.run = std::move(run);
  return receipt;
}

Result<> commit_start_started(Turn& turn, const ServiceRun& run) {
  return save(turn, committed(*turn.start_receipt, run));
}

Result<> commit_start_runtime_stopped(Turn& turn) {
  return save(turn, committed(*turn.start_receipt, std::nullopt));
}

Result<> remove_start_completion(Turn& turn) {
  TRY(turn.files.remove(RecordFile::start_completion));
  turn.start_receipt.reset();
  turn.unsettled_receipt.reset();
  return {};
}

Result<> check_start_receipt_allows_start(Turn& turn, const ClientContext& client) {
  if (!turn.start_receipt) return {};
  const StartReceipt& receipt = *turn.start_receipt;
  const auto refusal = [] { return fail("receipt Windows TUN start не позволяет запустить следующий runtime"); };
  if (!TRY(start_run_finished(turn, receipt))) return refusal();
  if (TRY(turn.files.probe_runtime_marker())) {
    return fail("receipt Windows TUN start конфликтует с durable runtime marker");
  }
  const bool same_transition = turn.transition && receipt.transition == turn.transition->barrier;
  if (same_transition && !owner_matches_client(receipt.owner, client)) return refusal();
  return remove_start_completion(turn);
}

Result<> require_no_runtime_before_begin(Turn& turn) {
  if (turn.start_receipt) {
    if (!TRY(start_run_finished(turn, *turn.start_receipt))) {
      return fail("Windows TUN service требует завершить exact Start lifecycle до новой transition");
    }
    if (TRY(turn.files.probe_runtime_marker())) {
      return fail("Windows TUN service требует завершить durable runtime до новой transition");
    }
  }
  // Even a file that start-up could not take on: it would contradict the new transition once that is an orphan.
  return remove_start_completion(turn);
}

Result<> check_stopped_start_receipt(Turn& turn, const ClientContext& client, const TransitionBarrier& barrier) {
  if (!turn.start_receipt) return {};
  const StartReceipt& receipt = *turn.start_receipt;
  if (receipt.transition != barrier || !owner_matches_client(receipt.owner, client) || turn.active_run || receipt.run) {
    return fail("receipt stopped Windows TUN start не подтверждает abort");
  }
  if (is_intent(receipt)) TRY(settle_unfinished_start(turn));
  if (TRY(turn.files.probe_runtime_marker())) {
    return fail("receipt stopped Windows TUN start конфликтует с durable runtime marker");
  }
  return remove_start_completion(turn);
}

Result<> check_terminal_start_receipt(Turn& turn, const ClientContext& client,
                                      const std::optional<TransitionBarrier>& barrier, const ServiceRun& run) {
  if (!turn.start_receipt) return {};
  const StartReceipt& receipt = *turn.start_receipt;
  // Outside a transition, a run whose starter has exited may be stopped by any client of its account.
  const bool confirmed = receipt.run == run && receipt.transition == barrier &&
                         (owner_matches_client(receipt.owner, client) ||
                          (!barrier && !TRY(turn.processes.transition_owner_alive(receipt.owner))));
  if (!confirmed) return fail("receipt Windows TUN start не подтверждает terminal runtime");
  return remove_start_completion(turn);
}

Result<> check_start_receipt_against_orphan(Turn& turn) {
  if (const auto receipt = TRY(turn.files.read_start_completion(turn.transition->owner.owner_sid))) {
    if (!belongs_to(*receipt, *turn.transition)) {
      return fail("receipt Windows TUN start не совпадает с orphan transition");
    }
    if (!TRY(agrees_with_orphan(turn, *receipt))) {
      return fail("receipt Windows TUN start противоречит orphan transition");
    }
    return remove_start_completion(turn);
  }
  turn.start_receipt.reset();
  turn.unsettled_receipt.reset();
  return {};
}

}  // namespace tun
