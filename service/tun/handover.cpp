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

// The intent is on disk. A failure leaves the receipt in line with however far the removal got.
Result<> remove_under_intent(Turn& turn, TransitionRemovalTarget target) {
  const auto settle = [&](const Error& error, std::string_view what) {
    return fail(with_aftermath(error, what, settle_transition_completion(turn)));
  };
  if (const auto persisted = persist_transition_phase(turn, Removing{target}); !persisted) {
    return settle(persisted.error(), "не удалось восстановить terminal receipt");
  }
  if (const auto removed = run_transition_removal(turn); !removed) {
    return settle(removed.error(), "не удалось сохранить terminal receipt для recovery");
  }
  return {};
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
  if (turn.completion) return replay_transition_completion(turn, client, Operation::release, barrier, run);
  TRY(require_transition(turn));
  if (!is_owned_by(*turn.transition, client, barrier) || turn.transition->bound_run != run || turn.active_run != run) {
    return fail("Windows TUN transition не подтверждает exact runtime для release");
  }
  TRY(require_active_transition(turn, *turn.transition));
  TRY(check_terminal_start_receipt(turn, client, barrier, run));

  TRY(record_terminal_operation(turn, Operation::release, run));
  const auto removed = remove_under_intent(turn, RemoveForRelease{});
  if (!removed) return release_with_retained_baseline(turn, removed.error());
  TRY(commit_transition_completion(turn));
  return TransitionReleasedResponse{};
}

Answer handle(Turn& turn, const AbortTransitionRequest& request, const ClientContext& client) {
  const auto& [version, barrier] = request;
  // Before the gates, which clear receipts: a request that is refused for its form must change nothing.
  TRY(check_transition_request(version, barrier));
  TRY(check_completion_allows_abort(turn, client, barrier));
  TRY(check_stopped_start_receipt(turn, client, barrier));
  if (turn.completion) return replay_transition_completion(turn, client, Operation::abort, barrier, std::nullopt);
  TRY(require_own_transition(turn, client, barrier));
  if (turn.active_run || turn.transition->bound_run) {
    return fail("Windows TUN transition нельзя снять до остановки runtime");
  }
  TRY(require_active_transition(turn, *turn.transition));

  TRY(record_terminal_operation(turn, Operation::abort, std::nullopt));
  turn.stop_if_idle = true;
  TRY(remove_under_intent(turn, RemoveForCleanup{}));
  TRY(commit_transition_completion(turn));
  return TransitionAbortedResponse{};
}

Answer handle(Turn& turn, const StopForTransitionRequest& request, const ClientContext& client) {
  const auto& [version, run, barrier] = request;
  TRY(check_transition_run_request(version, barrier, run, client.user_sid));
  if (turn.completion) return replay_transition_completion(turn, client, Operation::stop_for_transition, barrier, run);
  if (turn.active_run != run) return fail("Windows TUN service отклонила stale runtime transition");
  TRY(require_own_transition(turn, client, barrier));
  TRY(require_active_transition(turn, *turn.transition));
  const auto permit = find_staged_permit(*turn.transition, run);
  if (!permit) return fail("Windows TUN transition не подтверждает staged permit exact runtime");
  TRY(check_terminal_start_receipt(turn, client, barrier, run));

  TRY(record_terminal_operation(turn, Operation::stop_for_transition, run));
  TRY(remove_under_intent(turn, RemoveBootstrap{*permit}));
  TRY(commit_transition_completion(turn));
  return TransitionStoppedResponse{};
}

}  // namespace tun
