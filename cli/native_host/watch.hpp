// Keeps the browser told of the application's state, unasked. It never starts the application itself.
#pragma once

#include "cli/native_host/shared.hpp"

namespace native_host {

// Returns only once the browser has stopped listening.
void run_watch_task(Shared& shared);

}  // namespace native_host
