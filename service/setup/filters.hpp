// Giving the machine its network back when no service will lift the fail-closed filters.
#pragma once

#include "service/setup/exit_code.hpp"
#include "service/wfp/persistent_store.hpp"

namespace setup {

// Stops the service, removes every such filter, and only then forgets the transition. When the engine does not answer,
// the filters are taken out of its store, which needs a restart. The caller has claimed the data folder or keeps off
// it.
Result<ExitCode> force_clear_wfp();
// The same as a mode of its own. It creates no data folder, and does without one that it cannot claim.
Result<ExitCode> claim_and_force_clear_wfp();

// The purge of the store, for the filters that the tunnel's records name and any other of ours. One left over is a
// failure.
Result<wfp::BfePurgeStats> purge_all_transition_filters();

}  // namespace setup
