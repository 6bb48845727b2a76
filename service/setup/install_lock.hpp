// One install, or one uninstall of an idle service, at a time on the whole machine.
#pragma once

#include "common/win/named_mutex.hpp"

namespace setup {

// Waits 30 seconds at most.
Result<win::MutexLock> acquire_service_install_lock();

}  // namespace setup
