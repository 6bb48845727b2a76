// Bypass tools load a packet driver that stays loaded after they have gone, and keeps its file locked.
#pragma once

#include "common/win/clock.hpp"

namespace zapret {

// Stops and deletes the driver's service, unless a bypass tool still runs. It ends no process.
void sweep_stray_dpi_tools(base::Clock& clock = win::system_clock());

}  // namespace zapret
