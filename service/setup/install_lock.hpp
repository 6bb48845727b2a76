// One install, or one uninstall of an idle service, at a time on the whole machine.
#pragma once

#include <windows.h>

#include "common/win/handle.hpp"

namespace setup {

inline void release_install_lock(HANDLE mutex) {
  const win::Handle closed_afterwards(mutex);
  ReleaseMutex(mutex);
}

using InstallLock = win::Owner<HANDLE, release_install_lock>;

// Waits 30 seconds at most. A holder that died has given the lock up.
Result<InstallLock> acquire_service_install_lock();

}  // namespace setup
