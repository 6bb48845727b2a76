// One install, update or uninstall at a time on the whole machine. The lock is a file in a folder where only
// administrators can create anything, rather than a named object, which any account could make first and hold.
#pragma once

#include "common/win/file_lock.hpp"

namespace setup {

// Waits 30 seconds at most.
Result<win::FileLock> acquire_service_install_lock();

}  // namespace setup
