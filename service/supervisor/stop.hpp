// The verified stop: it ends a run and removes its stage, and can never hit a foreign process or delete a foreign file.
// Each call blocks for as long as that takes, and the first three end by requesting a firewall sweep. A caller with a
// limit of its own, a service stop, gives it as `retries_until`: no entry that something holds is tried again past it,
// and what is still held then stays, noted in the stage, for the next start.
#pragma once

#include <string_view>

#include "service/supervisor/launch.hpp"

namespace supervisor {

// A run with a core. The supervisor is first asked to stop, so that the core can shut its adapter down.
Result<> stop_tun_core(const protocol::ServiceRun& run, base::Clock& clock = win::system_clock(),
                       base::Instant retries_until = base::Instant::max());
// A run that was recorded before it had a core. Success proves that its supervisor and its stage are gone.
Result<> stop_pending_runtime(const protocol::TransitionPendingRun& pending, base::Clock& clock = win::system_clock(),
                              base::Instant retries_until = base::Instant::max());
// A launch that is given up before it has become a run.
Result<> stop_staged_runtime(const SupervisorLaunch& launch, base::Clock& clock = win::system_clock(),
                             base::Instant retries_until = base::Instant::max());

// Its PowerShell is ended when it has not finished within two minutes, as measured on `clock`.
Result<> stop_tun_runtime_verified(const RuntimeProbe& probe, std::string_view expected_sid,
                                   base::Clock& clock = win::system_clock(),
                                   base::Instant retries_until = base::Instant::max());

}  // namespace supervisor
