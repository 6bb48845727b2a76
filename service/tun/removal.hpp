// Taking the barrier down without opening a gap: the runs stop first, the filters go in one transaction, and the record
// forgets a filter only once the engine has lost it. Each step starts from what the engine holds, so each can be
// retried.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// Carries out the removal that the transition's phase names. Only the removal of a permit leaves a transition.
Result<> run_transition_removal(Turn& turn);
// Records the target, then removes it.
Result<> remove_from_transition(Turn& turn, TransitionRemovalTarget target);
// Stops the runs and lifts the barrier, from whatever phase.
Result<> clean_up_transition(Turn& turn);

Result<> stop_transition_pending_run(Turn& turn);
Result<> stop_transition_runs(Turn& turn);
// Leaves the transition active, with neither a run nor a permit.
Result<> reduce_transition_to_baseline(Turn& turn);

// For a transition that never became usable: this alone also deletes a partial set.
Result<> roll_back_transition_filters(Turn& turn);

}  // namespace tun
