// Putting the fail-closed barrier up, and proving that it stands. A filter is named on disk before the engine has it.
// A step that is given a turn works on the turn's transition, which must be there.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

template <class Phase>
bool in_phase(const Transition& transition) {
  return std::holds_alternative<Phase>(transition.phase);
}

inline bool is_applying(const Transition& transition) {
  return in_phase<ApplyingBaseline>(transition) || in_phase<ApplyingBootstrap>(transition);
}

inline bool has_run(const Transition& transition) {
  return transition.bound_run || transition.pending_run;
}

inline bool is_baseline_only(const Transition& transition) {
  return !has_run(transition) && transition.bootstrap_cores.empty();
}

inline bool is_owned_by(const Transition& transition, const ClientContext& client, const TransitionBarrier& barrier) {
  return transition.barrier == barrier && owner_matches_client(transition.owner, client);
}

// The place of the permit that lets the run's core through.
std::optional<std::size_t> find_staged_permit(const Transition& transition, const ServiceRun& run);

// The file first, then the turn's copy.
Result<> save_transition(Turn& turn, Transition next);
Result<> persist_transition_phase(Turn& turn, TransitionPhase phase);
Result<> remove_transition_barrier(Turn& turn);
// The turn takes `next`, in the active phase, only once it is on disk and its filters have been read back.
Result<> activate(Turn& turn, Transition next);

Result<> verify_transition_filters(const World& world, const Transition& transition);
Result<> require_active_transition(const World& world, const Transition& transition);

// Records a new transition whose baseline is yet to be applied.
Result<> record_new_transition(Turn& turn, TransitionBarrier barrier, TransitionOwner owner);
Result<> apply_transition_baseline(Turn& turn);
// Settles an applying phase by what the engine holds. False, with nothing changed, where the baseline never got there.
Result<bool> verify_transition_applying(Turn& turn);
// Brings a transition that was cut short while applying to the active phase, and proves its filters.
Result<> resume_transition(Turn& turn);

// Lets the pending run's staged core through the barrier.
Result<> bootstrap_transition_wfp(Turn& turn, const SourceFile& core, const win::Path& staged_core,
                                  std::string_view pin);

}  // namespace tun
