// The run that the service serves, and the marker by which the next service process would find it.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// The token is on disk until the supervisor has it, so that a crash in between can deliver it again.
Result<> record_and_finalize(Turn& turn, const ServiceRun& run, const TransitionOwner& owner, const std::string& token);

// A run that cannot be probed, for a failure of the machine's, may still carry traffic, so it is kept as a live one,
// which its owner can stop. A run whose identity the service itself refuses is that refusal.
Result<bool> counts_as_alive(Turn& turn, const ServiceRun& run);

// The marker of a run that still lives. One that has ended is stopped and its marker removed.
Result<std::optional<DurableRuntime>> recover_runtime_from_marker(Turn& turn);

// The verified stop, and then the removal of the marker, which must be this run's.
Result<> retire_run(Turn& turn, const ServiceRun& run);
// Tells the start receipt of a run outside any transition that the run has been retired.
Result<> note_run_stopped(Turn& turn, const ServiceRun& run);

// Clears away a run outside any transition that has died, or that another account's exited client left running.
Result<> settle_exited_runtime(Turn& turn, const ClientContext& client);

}  // namespace tun
