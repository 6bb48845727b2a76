#include "service/tun/recovery.hpp"

#include <algorithm>

#include "service/tun/active_run.hpp"
#include "service/tun/barrier.hpp"
#include "service/tun/completion.hpp"
#include "service/tun/orphan.hpp"
#include "service/tun/removal.hpp"
#include "service/tun/shutdown.hpp"
#include "service/tun/start_receipt.hpp"
#include "service/wfp/engine_stopped.hpp"

namespace tun {
namespace {

constexpr std::string_view transition_failed = "transition recovery failed at startup (keeping service restartable)";

bool succeeds(Turn& turn, const Result<>& step, std::string_view failure) {
  if (!step) turn.log.append(step.error().within(failure).message);
  return step.has_value();
}

Result<std::optional<StartReceipt>> read_own_start_receipt(Turn& turn) {
  return turn.files.read_start_completion(turn.transition->owner.owner_sid);
}

// Last, when the permit is gone too: a stopped receipt beside a permit would contradict an orphan for good.
Result<> commit_stopped(Turn& turn, const std::optional<StartReceipt>& receipt) {
  return receipt ? turn.files.write(committed(*receipt, std::nullopt)) : Result<>();
}

// A start that never got as far as binding its run is given up.
Result<> recover_pending_run(Turn& turn) {
  const std::string run_id = turn.transition->pending_run->run_id;
  TRY(stop_transition_pending_run(turn));
  const auto receipt = TRY(read_own_start_receipt(turn));
  if (receipt && !(belongs_to(*receipt, *turn.transition) && receipt->run_id == run_id)) {
    return fail("receipt Windows TUN start не совпадает с recovered pending runtime");
  }
  TRY(reduce_transition_to_baseline(turn));
  return commit_stopped(turn, receipt);
}

// A blocker has no permit to remove: it was put up around a run that had already been released.
Result<bool> blocks_released_run(Turn& turn) {
  if (!turn.transition->bootstrap_cores.empty()) return false;
  const auto receipt = TRY(turn.files.read_transition_completion(turn.transition->owner.owner_sid));
  return receipt && receipt->operation == TransitionOperation::release && TRY(completion_settled(turn, *receipt));
}

Result<> recover_bound_run(Turn& turn) {
  const ServiceRun run = *turn.transition->bound_run;
  const bool alive = TRY(counts_as_alive(turn, run));
  if (!alive && TRY(blocks_released_run(turn))) return stop_transition_runs(turn);

  const auto receipt = TRY(read_own_start_receipt(turn));
  if (receipt && !(belongs_to(*receipt, *turn.transition) && receipt->run_id == run.run_id &&
                   (!receipt->run || receipt->run == run))) {
    return fail("receipt start Windows TUN transition не совпадает с exact bound runtime");
  }
  if (alive) return receipt && !receipt->run ? turn.files.write(committed(*receipt, run)) : Result<>();

  const auto permit = find_staged_permit(*turn.transition, run);
  if (!permit) return fail("receipt Windows TUN transition потерял staged permit stopped runtime");
  TRY(remove_from_transition(turn, RemoveBootstrap{*permit}));
  return commit_stopped(turn, receipt);
}

Result<> recover_transition_at_startup(Turn& turn) {
  const Transition& transition = *turn.transition;
  if (transition.pending_run) {
    TRY(recover_pending_run(turn));
  } else if (transition.bound_run) {
    TRY(recover_bound_run(turn));
  } else if (!transition.bootstrap_cores.empty()) {
    TRY(remove_from_transition(turn, RemoveBootstrap{0}));
  }
  if (TRY(turn.processes.transition_owner_alive(transition.owner))) return require_active_transition(turn, transition);
  return settle_orphaned_transition(turn);
}

Result<> resume_removal(Turn& turn) {
  if (!TRY(turn.processes.transition_owner_alive(turn.transition->owner))) return settle_orphaned_transition(turn);
  auto removed = run_transition_removal(turn);
  // A release that cannot be proven puts the barrier back, and leaves an active transition like any other.
  if (removed || !in_phase<Active>(*turn.transition)) return removed;
  succeeds(turn, removed, transition_failed);
  return {};
}

Result<> recover_transition(Turn& turn) {
  turn.transition = TRY(turn.files.read_transition_barrier());
  if (!turn.transition) return {};
  TRY(in_phase<Removing>(*turn.transition) ? resume_removal(turn) : settle_applying_phase(turn));
  return turn.transition ? recover_transition_at_startup(turn) : Result<>();
}

// A failure of the machine's that passes by itself, such as a record that a scanner holds, ends the recovery there. Any
// other is the step's verdict on its record: it is logged, and the recovery goes on without what that step would have
// settled. A stopped engine is such a verdict too: it may last for good, and what it leaves (a barrier that stays on
// record, an orphan for the cleanup to purge from the store) is met as it would be at any other time.
Result<bool> settles(Turn& turn, const Result<>& step, std::string_view failure) {
  if (!step && foundation::is_failed_read(step.error()) && !wfp::is_engine_stopped(step.error())) {
    return fail(step.error());
  }
  return succeeds(turn, step, failure);
}

// What a damaged record holds is nothing.
template <class Record>
Result<std::optional<Record>> read_unless_damaged(Result<std::optional<Record>> found) {
  if (found || foundation::is_failed_read(found.error())) return found;
  return std::nullopt;
}

// The transition that could not be settled is kept as its file holds it, for a request or the cleanup to meet.
Result<> take_on_unsettled_transition(Turn& turn) {
  if (auto saved = TRY(read_unless_damaged(turn.files.read_transition_barrier()))) turn.transition = std::move(saved);
  turn.completion = TRY(read_unless_damaged(turn.files.read_transition_completion()));
  return {};
}

Result<> recover_active_run(Turn& turn) {
  if (const auto marker = TRY(recover_runtime_from_marker(turn))) {
    turn.active_run = marker->run;
    turn.run_owner = marker->owner;
    // The kill switch has forgotten the core along with the old process, and would cut it off when it is next armed.
    turn.kill_switch.remember_tun_core(win::Path(marker->run.cleanup_path) / marker->run.core_name).ignore();
  }
  return {};
}

// The process ended while it was putting a blocker up, or before it had stopped the run behind one.
Result<> recover_released_blocker(Turn& turn) {
  if (!turn.active_run || !is_released_blocker(turn)) return {};
  const Completion& receipt = *turn.completion;
  const Transition& blocker = *turn.transition;
  if (receipt.run != turn.active_run || blocker.pending_run || !blocker.bootstrap_cores.empty() ||
      (blocker.bound_run && blocker.bound_run != turn.active_run)) {
    return fail("recovered Release blocker не совпадает с exact active runtime");
  }
  if (blocker.route_proof && blocker.route_proof != receipt.route_proof) {
    return fail("recovered Release blocker содержит другой route proof");
  }
  return bind_released_run(turn);
}

const ServiceRun* find_exact_run(const Turn& turn, const StartReceipt& receipt) {
  if (turn.active_run && turn.active_run->run_id == receipt.run_id) return &*turn.active_run;
  if (!turn.transition || !belongs_to(receipt, *turn.transition)) return nullptr;
  const auto& bound = turn.transition->bound_run;
  return bound && bound->run_id == receipt.run_id ? &*bound : nullptr;
}

// A stopped start is kept for as long as its client might repeat it.
bool has_no_reader(Turn& turn, const StartReceipt& receipt) {
  if (turn.holds_tunnel() || receipt.transition) return false;
  const auto alive = turn.processes.transition_owner_alive(receipt.owner);
  if (alive) return !*alive;
  turn.log.notice(fmt::format(
      "Quenderwick: владелец terminal Windows TUN Start receipt не проверен; receipt сохранён: {}", alive.error()));
  return false;
}

Result<> recover_start_completion(Turn& turn) {
  const auto found = TRY(turn.files.read_start_completion());
  if (!found) return {};
  std::optional<ServiceRun> running;
  if (const ServiceRun* exact = find_exact_run(turn, *found)) {
    if (found->outcome == StartOutcome::runtime_stopped) {
      return fail("stopped receipt Windows TUN start имеет живой exact runtime");
    }
    if (is_intent(*found) || (found->run == *exact && TRY(counts_as_alive(turn, *exact)))) running = *exact;
  }
  StartReceipt settled = committed(*found, running);
  if (settled != found) TRY(turn.files.write(settled));
  if (!running && has_no_reader(turn, settled)) return remove_start_completion(turn);
  turn.start_receipt = std::move(settled);
  return {};
}

std::string purge_bfe_store_at_startup(Turn& turn, const wfp::FilterKeys& keep) {
  const auto purged = turn.filters.purge_persistent_store({}, keep);
  if (!purged) return fmt::format("BFE persistent store purge failed: {}", purged.error());
  const std::size_t count = purged->deleted_named + purged->deleted_matched;
  const std::string stats = wfp::format_purge_stats(*purged);
  if (count == 0) return fmt::format("BFE persistent store holds no orphaned Quenderwick filters ({})", stats);
  return fmt::format("purged {} orphaned Quenderwick filters from the BFE persistent store ({}); a reboot applies it",
                     count, stats);
}

// A damaged barrier file names no filter, so all of ours go: nobody could ever lift that block.
void sweep_stray_filters(Turn& turn) {
  const auto keep = turn.transition ? wfp::collect_referenced_filter_keys(*turn.transition) : wfp::FilterKeys();
  const auto swept = turn.filters.sweep_transition_filters(keep);
  if (!swept) {
    turn.log.append(fmt::format("WFP transition filter sweep failed: {}", swept.error()));
    turn.log.notice(fmt::format("Quenderwick: сверка WFP transition фильтров не удалась: {}", swept.error()));
    turn.log.append("startup sweep: " + purge_bfe_store_at_startup(turn, keep));
  } else if (*swept != 0) {
    turn.log.append(fmt::format("swept {} orphaned WFP transition filters", *swept));
    turn.log.notice(fmt::format("Quenderwick: удалены {} осиротевших WFP transition фильтров", *swept));
  }
}

// An old marker does not name the run's owner; its start receipt does.
void take_on_run_owner(Turn& turn) {
  if (turn.active_run && !turn.run_owner && turn.start_receipt && turn.start_receipt->run == turn.active_run) {
    turn.run_owner = turn.start_receipt->owner;
  }
}

}  // namespace

Result<> recover_records(Turn& turn) {
  const bool transition_settled = TRY(settles(turn, recover_transition(turn), transition_failed));
  if (transition_settled) {
    TRY(settles(turn, recover_transition_completion(turn), "transition completion recovery failed at startup"));
  } else {
    TRY(take_on_unsettled_transition(turn));
  }
  const bool run_settled = TRY(settles(turn, recover_active_run(turn), "runtime recovery failed at startup"));
  TRY(settles(turn, recover_released_blocker(turn), "released runtime blocker recovery failed at startup"));
  if (!(transition_settled && run_settled)) {
    turn.start_receipt = TRY(read_unless_damaged(turn.files.read_start_completion()));
  } else if (!TRY(settles(turn, recover_start_completion(turn), "start completion recovery failed at startup"))) {
    // It must still keep its start from running a second time, and only that.
    turn.unsettled_receipt = TRY(read_unless_damaged(turn.files.read_start_completion()));
  }
  take_on_run_owner(turn);
  sweep_stray_filters(turn);
  return {};
}

Result<> finish_recovery(Turn& turn, Pause waits) {
  if (!turn.unrecovered) return {};
  if (waits == Pause::wait_out && !turn.unrecovered->is_due(turn.clock.now())) return fail("{}", records_unread);
  foundation::UnreadRecord pending = *turn.unrecovered;
  TunnelRecords& records = turn;
  records = {.unrecovered = std::nullopt};
  Result<> recovered = recover_records(turn);
  if (recovered) return recovered;
  // As after a crash at that point: nothing that it had taken on counts, and the next run reads it all again.
  records = {};
  const base::Duration pause = pending.put_off(turn.clock.now());
  turn.log.append(
      fmt::format("tunnel records recovery stopped, running it again in {} s: {}", pause / 1s, recovered.error()));
  turn.unrecovered = std::move(pending);
  return fail(recovered.error().within("восстановление записей Windows TUN не завершилось"));
}

}  // namespace tun
