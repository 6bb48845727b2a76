#include "service/tun/removal.hpp"

#include <algorithm>

#include "common/base/overloaded.hpp"
#include "service/tun/barrier.hpp"

namespace tun {
namespace {

using wfp::FilterSetState;

std::unexpected<Error> inexact_state() {
  return fail("WFP transition removal не имеет точного committed состояния; receipt сохранён fail-closed");
}

// True while all of the sets are installed and false once all are gone; nothing in between is ours to touch.
Result<bool> still_installed(Turn& turn, std::span<const wfp::FilterSet> sets) {
  std::vector<FilterSetState> states;
  for (const wfp::FilterSet& set : sets) states.push_back(TRY(turn.filters.filter_set_state(set)));
  const auto all_are = [&](FilterSetState state) { return std::ranges::count(states, state) == std::ssize(states); };
  if (all_are(FilterSetState::complete)) return true;
  if (all_are(FilterSetState::absent)) return false;
  return inexact_state();
}

Result<> unconditionally() {
  return {};
}

Result<> restore_active_phase(Turn& turn) {
  TRY(verify_transition_filters(turn, *turn.transition));
  return persist_transition_phase(turn, Active{});
}

Result<bool> carries_traffic(Turn& turn) {
  const Transition& transition = *turn.transition;
  if (!transition.bound_run || !TRY(turn.cores.run_alive(*transition.bound_run))) return false;
  return turn.routes.verify_tun_routes(*transition.route_proof).has_value();
}

Result<> lift_over_proven_routes(Turn& turn, std::span<const wfp::FilterSet> sets) {
  if (!TRY(carries_traffic(turn))) {
    TRY(restore_active_phase(turn));
    return fail("Windows TUN transition потеряла exact подтверждение маршрутов; fail-closed барьер сохранён");
  }
  const auto routes_still_hold = [&] { return turn.routes.verify_tun_routes(*turn.transition->route_proof); };
  const auto lifted = turn.filters.remove_filter_sets(sets, routes_still_hold)
                          .context("не удалось снять fail-closed Windows TUN transition");
  if (lifted) return {};
  const auto restored = restore_active_phase(turn);
  if (restored) return fail("{}; барьер сохранён", lifted.error());
  return fail(with_aftermath(lifted.error(), "receipt остаётся в removing-фазе", restored));
}

Result<> remove_for_release(Turn& turn) {
  TRY(stop_transition_pending_run(turn));
  const auto sets = TRY(wfp::all_filter_sets(*turn.transition));
  if (TRY(still_installed(turn, sets))) TRY(lift_over_proven_routes(turn, sets));
  return remove_transition_barrier(turn);
}

Result<> remove_for_cleanup(Turn& turn) {
  TRY(stop_transition_runs(turn));
  const auto sets = TRY(wfp::all_filter_sets(*turn.transition));
  if (TRY(still_installed(turn, sets))) TRY(turn.filters.remove_filter_sets(sets, unconditionally));
  return remove_transition_barrier(turn);
}

Result<> remove_permit(Turn& turn, std::size_t index) {
  TRY(stop_transition_runs(turn));
  Transition next = *turn.transition;
  const std::array permit{TRY(wfp::permit_set(next.bootstrap_cores[index]))};
  next.bootstrap_cores.erase(next.bootstrap_cores.begin() + index);

  const auto staying = TRY(wfp::all_filter_sets(next));
  if (!TRY(still_installed(turn, staying))) return inexact_state();
  if (TRY(still_installed(turn, permit))) TRY(turn.filters.remove_filter_sets(permit, unconditionally));
  return activate(turn, std::move(next));
}

// The permit that the phase is in the middle of adding or removing.
std::optional<std::size_t> permit_in_flight(const TransitionPhase& phase) {
  if (const auto* applying = std::get_if<ApplyingBootstrap>(&phase)) return applying->index;
  const auto* removing = std::get_if<Removing>(&phase);
  const auto* target = removing ? std::get_if<RemoveBootstrap>(&removing->target) : nullptr;
  return target ? std::optional<std::size_t>(target->index) : std::nullopt;
}

// The run has been stopped.
Result<> forget_run(Turn& turn, std::string_view run_id) {
  TRY(turn.files.remove(RecordFile::runtime_marker));
  Transition next = *turn.transition;
  next.pending_run.reset();
  next.bound_run.reset();
  TRY(save_transition(turn, std::move(next)));
  if (turn.active_run && turn.active_run->run_id == run_id) turn.drop_active_run();
  return {};
}

}  // namespace

Result<> run_transition_removal(Turn& turn) {
  const auto remove = base::Overloaded{
      [&](RemoveForRelease) { return remove_for_release(turn); },
      [&](RemoveForCleanup) { return remove_for_cleanup(turn); },
      [&](RemoveBootstrap target) { return remove_permit(turn, target.index); },
  };
  const auto* removing = std::get_if<Removing>(&turn.transition->phase);
  if (!removing) return fail("Windows TUN transition не находится в removing-фазе");
  return std::visit(remove, removing->target);
}

Result<> remove_from_transition(Turn& turn, TransitionRemovalTarget target) {
  TRY(persist_transition_phase(turn, Removing{target}));
  return run_transition_removal(turn);
}

// Only the old phase explains why a permit is missing beside a whole baseline. Were the permit still named once that
// phase is overwritten, the cleanup would find an inexact state and refuse for good.
Result<> clean_up_transition(Turn& turn) {
  const auto index = permit_in_flight(turn.transition->phase);
  // Before the engine is asked: should it be down, the store is purged only once the runs have ended.
  if (index) TRY(stop_transition_runs(turn));
  Transition next = *turn.transition;
  if (index) {
    const auto core = next.bootstrap_cores.begin() + *index;
    const wfp::FilterSet permit = TRY(wfp::permit_set(*core));
    if (TRY(turn.filters.filter_set_state(permit)) == FilterSetState::absent) next.bootstrap_cores.erase(core);
  }
  next.phase = Removing{RemoveForCleanup{}};
  if (next != turn.transition) TRY(save_transition(turn, std::move(next)));
  return remove_for_cleanup(turn);
}

Result<> stop_transition_pending_run(Turn& turn) {
  const auto pending = turn.transition->pending_run;
  if (!pending) return {};
  TRY(turn.cores.stop_pending_runtime(*pending));
  return forget_run(turn, pending->run_id);
}

Result<> stop_transition_runs(Turn& turn) {
  const auto bound = turn.transition->bound_run;
  if (!bound) return stop_transition_pending_run(turn);
  TRY(turn.cores.stop_tun_core(*bound));
  return forget_run(turn, bound->run_id);
}

Result<> reduce_transition_to_baseline(Turn& turn) {
  TRY(stop_transition_runs(turn));
  while (!turn.transition->bootstrap_cores.empty()) TRY(remove_from_transition(turn, RemoveBootstrap{0}));
  return require_active_transition(turn, *turn.transition);
}

Result<> roll_back_transition_filters(Turn& turn) {
  if (has_run(*turn.transition)) return fail("Windows TUN transition ещё ссылается на защищённый runtime");
  TRY(turn.filters.roll_back_filters(wfp::collect_referenced_filter_keys(*turn.transition)));
  return remove_transition_barrier(turn);
}

}  // namespace tun
