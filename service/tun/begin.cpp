// "begin_transition": a new barrier, the repeat of the request that made the present one, or its replacement.
#include "service/protocol/tunnel_checks.hpp"
#include "service/tun/active_run.hpp"
#include "service/tun/barrier.hpp"
#include "service/tun/completion.hpp"
#include "service/tun/orphan.hpp"
#include "service/tun/removal.hpp"
#include "service/tun/requests.hpp"
#include "service/tun/start_receipt.hpp"

namespace tun {
namespace {

constexpr std::string_view stuck = "не удалось отозвать застрявшую Windows TUN transition";

Answer replay_begin_transition(Turn& turn) {
  if (in_phase<Removing>(*turn.transition)) {
    return fail("Windows TUN transition уже выполняет сохранённое удаление и не может повторить begin");
  }
  TRY(resume_transition(turn));
  return TransitionBegunResponse{turn.transition->barrier};
}

// An exited client's barrier is lifted here. The client's own one stands on until nothing can refuse the new one.
Result<> make_way_for_begin(Turn& turn, const ClientContext& client) {
  const Transition& transition = *turn.transition;
  const bool own = owner_matches_client(transition.owner, client);
  if (!(own || owner_has_exited(turn, transition.owner)) || has_run(transition)) {
    return held_by(transition.owner.owner_sid, client, "Windows TUN service уже удерживает fail-closed transition");
  }
  if (own) return {};
  TRY(clear_orphan_receipts(turn));
  return roll_back_transition_filters(turn).context("{}", stuck);
}

Result<> admit_begin(Turn& turn, const ClientContext& client) {
  if (turn.transition) TRY(make_way_for_begin(turn, client));
  TRY(settle_exited_runtime(turn, client));
  if (turn.active_run) {
    return held_by(turn.active_run->owner_sid, client,
                   "Windows TUN service не начинает новую transition при active runtime");
  }
  TRY(require_no_runtime_before_begin(turn));
  return check_completion_allows_begin(turn);
}

// A whole baseline passes to the new transition in one write. Lifting it to install another would let traffic out.
// False where there was no such baseline; whatever there was has then been rolled back.
Result<bool> inherit_baseline(Turn& turn, const TransitionBarrier& barrier) {
  const wfp::FilterSet baseline = TRY(wfp::baseline_set(*turn.transition));
  if (TRY(turn.filters.filter_set_state(baseline)) != wfp::FilterSetState::complete) {
    TRY(roll_back_transition_filters(turn));
    return false;
  }
  if (!turn.transition->bootstrap_cores.empty()) TRY(reduce_transition_to_baseline(turn));
  TRY(save_transition(turn, {.phase = Active{},
                             .barrier = barrier,
                             .owner = turn.transition->owner,
                             .baseline_filters = turn.transition->baseline_filters}));
  return true;
}

// What was written is taken back only where the engine is known not to hold it.
Error settle_failed_baseline(Turn& turn, const Error& error) {
  const Error not_activated = error.within("не удалось активировать fail-closed Windows TUN transition");
  const auto applied = verify_transition_applying(turn);
  if (!applied) {
    const auto rolled_back = roll_back_transition_filters(turn);
    return rolled_back ? not_activated : join_errors(join_errors(not_activated, applied.error()), rolled_back.error());
  }
  if (*applied) return error.within("WFP baseline Windows TUN transition применён, но begin не завершился");
  const auto removed = remove_transition_barrier(turn);
  return removed ? not_activated : removed.error();
}

Result<> raise_barrier(Turn& turn, const TransitionBarrier& barrier, const ClientContext& client) {
  if (turn.transition && TRY(inherit_baseline(turn, barrier).context("{}", stuck))) return {};
  TRY(record_new_transition(turn, barrier, owner_of(client)));
  auto applied = apply_transition_baseline(turn);
  return applied ? applied : fail(settle_failed_baseline(turn, applied.error()));
}

}  // namespace

Answer handle(Turn& turn, const BeginTransitionRequest& request, const ClientContext& client) {
  TRY(check_begin_request(request));
  TRY(require_kill_switch_not_foreign(turn, client));
  if (turn.transition && owner_matches_client(turn.transition->owner, client) &&
      turn.transition->barrier.owner_generation == request.owner_generation) {
    return replay_begin_transition(turn);
  }
  TRY(admit_begin(turn, client));
  const TransitionBarrier barrier{current_protocol, turn.names.new_transition_id(), request.owner_generation};
  TRY(raise_barrier(turn, barrier, client));
  return TransitionBegunResponse{barrier};
}

}  // namespace tun
