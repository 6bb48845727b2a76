// Lets a launched supervisor start its core, and tells why when the core does not come up.
#pragma once

#include "service/supervisor/launch.hpp"

namespace supervisor {

// On a failure the staged runtime has been stopped, or the error also says why it could not be. On success the
// supervisor waits ten seconds for `launch.tokens.finalize`, which is the caller's to write once the run is recorded.
Result<protocol::ServiceRun> await_core_readiness(const SupervisorLaunch& launch,
                                                  base::Clock& clock = win::system_clock());

}  // namespace supervisor
