// The requests of a client that holds a barrier: to prove it, and the three terminal operations.
#include "service/protocol/tunnel_checks.hpp"
#include "service/tun/barrier.hpp"
#include "service/tun/completion.hpp"
#include "service/tun/removal.hpp"
#include "service/tun/replay.hpp"
#include "service/tun/requests.hpp"
#include "service/tun/start_receipt.hpp"

namespace tun {
namespace {

using Operation = TransitionOperation;

Result<> require_transition(const Turn& turn) {
  if (!turn.transition) return fail("receipt Windows TUN transition отсутствует");
  return {};
}

Result<> require_own_transition(const Turn& turn, const ClientContext& client, const TransitionBarrier& barrier) {
  TRY(require_transition(turn));
  if (!is_owned_by(*turn.transition, client, barrier)) {
    return fail("Windows TUN transition принадлежит другому клиенту");
  }
  return {};
}

Result<> settle_failed_removal(Turn& turn, const Error& error, std::string_view what) {
  return fail(with_aftermath(error, what, settle_transition_completion(turn)));
}

// The phase names the removal. A failure leaves the receipt in line with however far the removal got.
Result<> carry_out_removal(Turn& turn) {
  const auto removed = run_transition_removal(turn);
  return removed ? removed
                 : settle_failed_removal(turn, removed.error(), "не удалось сохранить terminal receipt для recovery");
}

// The intent is on disk.
Result<> remove_under_intent(Turn& turn, TransitionRemovalTarget target) {
  if (const auto persisted = persist_transition_phase(turn, Removing{target}); !persisted) {
    return settle_failed_removal(turn, persisted.error(), "не удалось восстановить terminal receipt");
  }
  return carry_out_removal(turn);
}

std::optional<TransitionRemovalTarget> removal_for(Operation operation, const Transition& transition,
                                                   const std::optional<ServiceRun>& run) {
  if (operation == Operation::release) return RemoveForRelease{};
  if (operation == Operation::abort) return RemoveForCleanup{};
  const auto permit = find_staged_permit(transition, *run);
  return permit ? std::optional<TransitionRemovalTarget>(RemoveBootstrap{*permit}) : std::nullopt;
}

// A removal that a fault cut short leaves its intent on record, and the exact repeat of its request takes it up again
// from what the engine holds, as start-up and the orphan cleanup would. None where the receipt is no such intent: the
// replay then judges it.
std::optional<Result<>> resume_cut_short_removal(Turn& turn, const ClientContext& client, Operation operation,
                                                 const TransitionBarrier& barrier,
                                                 const std::optional<ServiceRun>& run) {
  const Completion& receipt = *turn.completion;
  if (is_committed(receipt) || !records_request(receipt, client, operation, barrier, run)) return std::nullopt;
  if (turn.transition && in_phase<Removing>(*turn.transition)) {
    if (std::get<Removing>(turn.transition->phase).target != removal_for(operation, *turn.transition, run)) {
      return std::nullopt;
    }
    return carry_out_removal(turn);
  }
  // The removal is over, and only its commit failed.
  if (!turn.transition) return ended_before_commit(turn, receipt) ? std::optional<Result<>>(Result<>()) : std::nullopt;
  const auto settled = completion_settled(turn, receipt);
  if (!settled) return fail(settled.error());
  return *settled ? std::optional<Result<>>(Result<>()) : std::nullopt;
}

// A removal that never got under way, or that put the barrier back, withdraws its intent. Where that withdrawal failed,
// the exact repeat withdraws it and is then served as a first request, so that its own checks judge it afresh.
Result<> withdraw_stale_intent(Turn& turn, const ClientContext& client, Operation operation,
                               const TransitionBarrier& barrier, const std::optional<ServiceRun>& run) {
  const auto& receipt = turn.completion;
  if (!receipt || is_committed(*receipt) || !records_request(*receipt, client, operation, barrier, run)) return {};
  if (!turn.transition || !in_phase<Active>(*turn.transition) || !belongs_to(*receipt, *turn.transition)) return {};
  return settle_transition_completion(turn);
}

// The abort's own intent, or that of the protected stop before it.
Result<> withdraw_stale_intent_before_abort(Turn& turn, const ClientContext& client, const TransitionBarrier& barrier) {
  if (!turn.completion || turn.completion->operation == Operation::release) return {};
  return withdraw_stale_intent(turn, client, turn.completion->operation, barrier, turn.completion->run);
}

Result<> confirm_retained_baseline(Turn& turn) {
  const Transition& transition = *turn.transition;
  if (TRY(turn.files.read_transition_completion(transition.owner.owner_sid))) {
    return fail("terminal receipt Windows TUN Release сохранён");
  }
  TRY(require_active_transition(turn, transition));
  return turn.files.write(transition);
}

// "Retained" promises that nothing of the release took effect, so that the client may try again or stop the run.
Answer release_with_retained_baseline(Turn& turn, const Error& reason) {
  if (!turn.transition || !in_phase<Active>(*turn.transition) || turn.completion) return fail(reason);
  const auto confirmed = confirm_retained_baseline(turn);
  if (confirmed) return TransitionReleaseRetainedResponse{reason.message};
  return fail(with_aftermath(reason, "сохранение exact Windows TUN barrier не подтверждено", confirmed));
}

Answer conclude_release(Turn& turn, const Result<>& removed) {
  if (!removed) return release_with_retained_baseline(turn, removed.error());
  TRY(commit_transition_completion(turn));
  return TransitionReleasedResponse{};
}

Answer conclude_abort(Turn& turn, const Result<>& removed) {
  turn.stop_if_idle = true;
  TRY(removed);
  TRY(commit_transition_completion(turn));
  return TransitionAbortedResponse{};
}

Answer conclude_stop(Turn& turn, const Result<>& removed) {
  TRY(removed);
  TRY(commit_transition_completion(turn));
  return TransitionStoppedResponse{};
}

using Conclusion = Answer (*)(Turn&, const Result<>&);

// A repeated terminal request is answered from its receipt, or has what it left undone finished.
Answer answer_from_receipt(Turn& turn, const ClientContext& client, Operation operation,
                           const TransitionBarrier& barrier, const std::optional<ServiceRun>& run,
                           Conclusion conclude) {
  if (const auto resumed = resume_cut_short_removal(turn, client, operation, barrier, run)) {
    return conclude(turn, *resumed);
  }
  return replay_transition_completion(turn, client, operation, barrier, run);
}

// A protected stop that a fault cut short is finished before the abort: its client may give up rather than repeat it.
Result<> finish_cut_short_stop(Turn& turn, const ClientContext& client, const TransitionBarrier& barrier) {
  if (!turn.completion || turn.completion->operation != Operation::stop_for_transition) return {};
  const auto run = turn.completion->run;
  if (const auto resumed = resume_cut_short_removal(turn, client, Operation::stop_for_transition, barrier, run)) {
    TRY(conclude_stop(turn, *resumed));
  }
  return {};
}

}  // namespace

Answer handle(Turn& turn, const VerifyTransitionRequest& request, const ClientContext& client) {
  TRY(check_transition_request(request.protocol, request.barrier));
  TRY(require_own_transition(turn, client, request.barrier));
  if (turn.active_run || has_run(*turn.transition)) {
    return fail("Windows TUN transition ещё не остановил предыдущий или pending runtime");
  }
  TRY(require_active_transition(turn, *turn.transition));
  return TransitionVerifiedResponse{};
}

Answer handle(Turn& turn, const ReleaseTransitionRequest& request, const ClientContext& client) {
  const auto& [version, barrier, run] = request;
  TRY(check_transition_run_request(version, barrier, run, client.user_sid));
  TRY(withdraw_stale_intent(turn, client, Operation::release, barrier, run));
  if (turn.completion) return answer_from_receipt(turn, client, Operation::release, barrier, run, conclude_release);
  TRY(require_transition(turn));
  if (!is_owned_by(*turn.transition, client, barrier) || turn.transition->bound_run != run || turn.active_run != run) {
    return fail("Windows TUN transition не подтверждает exact runtime для release");
  }
  TRY(require_active_transition(turn, *turn.transition));
  TRY(check_terminal_start_receipt(turn, client, barrier, run));

  TRY(record_terminal_operation(turn, Operation::release, run));
  return conclude_release(turn, remove_under_intent(turn, RemoveForRelease{}));
}

Answer handle(Turn& turn, const AbortTransitionRequest& request, const ClientContext& client) {
  const auto& [version, barrier] = request;
  // Before the gates, which clear receipts: a request that is refused for its form must change nothing.
  TRY(check_transition_request(version, barrier));
  TRY(withdraw_stale_intent_before_abort(turn, client, barrier));
  TRY(finish_cut_short_stop(turn, client, barrier));
  TRY(check_completion_allows_abort(turn, client, barrier));
  TRY(check_stopped_start_receipt(turn, client, barrier));
  if (turn.completion) {
    return answer_from_receipt(turn, client, Operation::abort, barrier, std::nullopt, conclude_abort);
  }
  TRY(require_own_transition(turn, client, barrier));
  if (turn.active_run || turn.transition->bound_run) {
    return fail("Windows TUN transition нельзя снять до остановки runtime");
  }
  TRY(require_active_transition(turn, *turn.transition));

  TRY(record_terminal_operation(turn, Operation::abort, std::nullopt));
  return conclude_abort(turn, remove_under_intent(turn, RemoveForCleanup{}));
}

Answer handle(Turn& turn, const StopForTransitionRequest& request, const ClientContext& client) {
  const auto& [version, run, barrier] = request;
  TRY(check_transition_run_request(version, barrier, run, client.user_sid));
  TRY(withdraw_stale_intent(turn, client, Operation::stop_for_transition, barrier, run));
  if (turn.completion) {
    return answer_from_receipt(turn, client, Operation::stop_for_transition, barrier, run, conclude_stop);
  }
  if (turn.active_run != run) return fail("Windows TUN service отклонила stale runtime transition");
  TRY(require_own_transition(turn, client, barrier));
  TRY(require_active_transition(turn, *turn.transition));
  const auto permit = find_staged_permit(*turn.transition, run);
  if (!permit) return fail("Windows TUN transition не подтверждает staged permit exact runtime");
  TRY(check_terminal_start_receipt(turn, client, barrier, run));

  TRY(record_terminal_operation(turn, Operation::stop_for_transition, run));
  return conclude_stop(turn, remove_under_intent(turn, RemoveBootstrap{*permit}));
}

}  // namespace tun
