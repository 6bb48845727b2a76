#include "service/tun/orphan.hpp"

#include "service/tun/barrier.hpp"
#include "service/tun/completion.hpp"
#include "service/tun/removal.hpp"
#include "service/tun/start_receipt.hpp"

namespace tun {
namespace {

bool may_have_live_process(Turn& turn, const Transition& transition) {
  const auto may_live = [&](std::uint32_t pid, std::uint64_t started_at) {
    return turn.processes.process_alive(pid, started_at).value_or(true);
  };
  if (const auto& run = transition.bound_run) {
    return may_live(run->supervisor_pid, run->supervisor_started_at) || may_live(run->core_pid, run->core_started_at);
  }
  const auto& pending = transition.pending_run;
  return pending && may_live(pending->supervisor_pid, pending->supervisor_started_at);
}

}  // namespace

bool owner_has_exited(const World& world, const TransitionOwner& owner) {
  const auto alive = world.processes.transition_owner_alive(owner);
  if (alive) return !*alive;
  world.log.notice(
      fmt::format("Quenderwick: не удалось проверить владельца Windows TUN transition: {}", alive.error()));
  return false;
}

Result<> settle_applying_phase(Turn& turn) {
  if (!is_applying(*turn.transition)) return {};
  const auto applied = verify_transition_applying(turn);
  if (applied) return *applied ? Result<>() : remove_transition_barrier(turn);
  if (has_run(*turn.transition)) return fail(applied.error());
  auto rolled_back = roll_back_transition_filters(turn);
  return rolled_back ? rolled_back : fail(join_errors(applied.error(), rolled_back.error()));
}

Result<> clear_orphan_receipts(Turn& turn) {
  TRY(check_completion_against_orphan(turn));
  return check_start_receipt_against_orphan(turn);
}

Result<> settle_orphaned_transition(Turn& turn) {
  TRY(settle_applying_phase(turn));
  if (!turn.transition) return {};
  TRY(clear_orphan_receipts(turn));
  return clean_up_transition(turn);
}

void purge_orphan_without_engine(Turn& turn) {
  const Transition& orphan = *turn.transition;
  if (may_have_live_process(turn, orphan) || turn.filters.probe_engine()) return;
  const auto purged =
      wfp::require_complete(turn.filters.purge_persistent_store(wfp::collect_referenced_filter_keys(orphan), {}));
  if (!purged) {
    turn.log.append(fmt::format("orphan cleanup: BFE persistent store purge failed: {}", purged.error()));
    return;
  }
  turn.log.append(fmt::format(
      "orphan cleanup: WFP API unavailable, purged the dead owner's filters from the BFE persistent store ({}); a "
      "reboot applies it",
      wfp::format_purge_stats(*purged)));

  // The barrier goes last, and only after its receipts: what stays on disk stays on record, for the next pass.
  const auto removed = [&](RecordFile file) { return turn.files.remove(file).has_value(); };
  if (!removed(RecordFile::start_completion)) return;
  turn.start_receipt.reset();
  turn.unsettled_receipt.reset();
  if (!removed(RecordFile::transition_completion)) return;
  turn.completion.reset();
  if (!removed(RecordFile::transition_barrier)) return;
  if (turn.active_run == orphan.bound_run) turn.drop_active_run();
  turn.transition.reset();
}

}  // namespace tun
