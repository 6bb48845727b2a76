// What an earlier service may have left below the runtime root.
#pragma once

#include "common/win/clock.hpp"

namespace supervisor {

// For start-up: removes ingress folders, and the stages that a stop gave up on. Whatever fails is passed over.
void sweep_stale_stages(base::Clock& clock = win::system_clock());

}  // namespace supervisor
