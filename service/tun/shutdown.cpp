#include "service/tun/shutdown.hpp"

#include "service/tun/active_run.hpp"
#include "service/tun/barrier.hpp"
#include "service/tun/completion.hpp"
#include "service/tun/orphan.hpp"
#include "service/tun/removal.hpp"
#include "service/tun/start_receipt.hpp"

namespace tun {
namespace {

using StoppedRun = std::optional<ServiceRun>;

// A blocker that an earlier attempt could neither finish nor take back is finished now.
Result<> put_blocker_up(Turn& turn) {
  if (turn.transition) {
    TRY(resume_transition(turn));
  } else {
    TRY(record_new_transition(turn, turn.completion->barrier, turn.completion->owner));
    TRY(apply_transition_baseline(turn));
  }
  return bind_released_run(turn);
}

// The stop will be refused and the run goes on, which half a blocker would cut off. What cannot be taken back stays in
// the records, and in a phase from which a crash recovers whether or not the filters are still there.
Result<> take_blocker_back(Turn& turn) {
  TRY(persist_transition_phase(turn, ApplyingBaseline{}));
  return roll_back_transition_filters(turn);
}

Result<StoppedRun> stop_active_run(Turn& turn) {
  StoppedRun run = turn.active_run;
  // A blocker may not name its run yet, and the marker is then all that does.
  if (!run && (!turn.transition || is_released_blocker(turn))) {
    if (const auto marker = TRY(recover_runtime_from_marker(turn))) run = marker->run;
  }
  if (run) TRY(turn.cores.stop_tun_core(*run));
  return run;
}

Result<> check_start_receipt_at_shutdown(const StartReceipt& receipt, const Transition& transition,
                                         const StoppedRun& stopped) {
  if (!belongs_to(receipt, transition)) return fail("receipt Windows TUN start не совпадает с shutdown transition");
  if (receipt.pending_run && receipt.pending_run != transition.pending_run) {
    return fail("receipt Windows TUN start не совпадает с shutdown pending runtime");
  }
  const auto is_other = [&](const StoppedRun& run) { return run && run->run_id != receipt.run_id; };
  if (is_intent(receipt) && (is_other(transition.bound_run) || is_other(stopped))) {
    return fail("intent Windows TUN start не совпадает с shutdown runtime");
  }
  if (receipt.run && (transition.bound_run != receipt.run || stopped != receipt.run)) {
    return fail("Started receipt Windows TUN не совпадает с shutdown runtime");
  }
  if (receipt.outcome == StartOutcome::runtime_stopped && (!is_baseline_only(transition) || stopped)) {
    return fail("RuntimeStopped receipt Windows TUN содержит shutdown runtime");
  }
  return {};
}

// The baseline stays wherever there is a receipt from which its client could go on.
Result<> settle_transition(Turn& turn, const StoppedRun& stopped) {
  if (turn.start_receipt) {
    TRY(check_start_receipt_at_shutdown(*turn.start_receipt, *turn.transition, stopped));
    TRY(reduce_transition_to_baseline(turn));
    return commit_start_runtime_stopped(turn);
  }
  if (is_released_blocker(turn)) return reduce_transition_to_baseline(turn);
  if (turn.completion) {
    return fail("Windows TUN shutdown сохранил terminal receipt и fail-closed baseline для exact replay");
  }
  TRY(stop_transition_runs(turn));
  return clean_up_transition(turn);
}

Result<> settle_start_receipt(Turn& turn, const StoppedRun& stopped) {
  const auto& receipt = turn.start_receipt;
  if (receipt && receipt->transition) return fail("normal Windows TUN shutdown получил transition-bound Start receipt");
  if (!stopped && TRY(turn.files.probe_runtime_marker())) {
    return fail("normal Windows TUN shutdown не подтверждает RuntimeStopped при durable runtime marker");
  }
  if (!receipt) return {};
  const bool agrees = is_intent(*receipt) ? !stopped || stopped->run_id == receipt->run_id : receipt->run == stopped;
  if (!agrees) return fail("normal Windows TUN shutdown получил несовместимый Start receipt");
  return receipt->outcome == StartOutcome::runtime_stopped ? Result<>() : commit_start_runtime_stopped(turn);
}

// Nobody is going to repeat the stopped start.
bool start_receipt_idle(Turn& turn, base::Duration idle_for) {
  return idle_for >= idle_limit || !turn.processes.transition_owner_alive(turn.start_receipt->owner).value_or(true);
}

// A transition whose owner has exited is ended as the cleanup thread would have ended it: nobody is left to repeat or
// abort it, and once the service has stopped nothing would lift it until something starts the service again.
Result<> settle_transition_at_stop(Turn& turn, const StoppedRun& stopped) {
  if (!owner_has_exited(turn, turn.transition->owner)) return settle_transition(turn, stopped);
  turn.log.notice("Quenderwick: владелец Windows TUN transition завершился; shutdown запускает cleanup");
  return settle_orphaned_transition(turn);
}

Result<> stop_and_settle(Turn& turn, std::optional<base::Duration> idle_for) {
  const StoppedRun stopped = TRY(stop_active_run(turn));
  if (turn.transition) {
    TRY(settle_transition_at_stop(turn, stopped));
  } else {
    TRY(settle_start_receipt(turn, stopped));
    if (idle_for && turn.start_receipt && start_receipt_idle(turn, *idle_for)) remove_start_completion(turn).ignore();
  }
  turn.drop_active_run();
  return {};
}

}  // namespace

Result<> raise_shutdown_blocker(Turn& turn) {
  const bool released = turn.completion && is_committed_release(*turn.completion) && turn.active_run &&
                        turn.completion->run == turn.active_run;
  if (!released || (turn.transition && turn.transition->bound_run)) return {};
  if (!TRY(turn.cores.run_alive(*turn.active_run))) return {};

  auto armed = put_blocker_up(turn);
  if (!armed && turn.transition && !turn.transition->bound_run) take_blocker_back(turn).ignore();
  return armed;
}

Result<> bind_released_run(Turn& turn) {
  Transition next = *turn.transition;
  next.bound_run = turn.completion->run;
  next.route_proof = turn.completion->route_proof;
  if (next != turn.transition) TRY(save_transition(turn, std::move(next)));
  return require_active_transition(turn, *turn.transition);
}

Result<> shutdown_tun_runtime(Turn& turn, std::optional<base::Duration> idle_for) {
  auto settled = stop_and_settle(turn, idle_for);
  turn.kill_switch.lift_kill_switch_at_stop();
  TRY(settled);
  return turn.files.remove(RecordFile::runtime_marker);
}

}  // namespace tun
