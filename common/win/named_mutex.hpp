// A lock that several processes know by its name.
#pragma once

#include <windows.h>

#include <string_view>

#include "common/win/handle.hpp"

namespace win {

// It has to end on the thread that took it.
struct MutexLock {
  Handle mutex;
  Owner<HANDLE, ReleaseMutex> ownership;
};

// Fails with WAIT_TIMEOUT when the lock is not free in time. A holder that died has given it up.
Result<MutexLock> lock_named_mutex(std::string_view name, base::Duration limit,
                                   SECURITY_ATTRIBUTES* security = nullptr);

}  // namespace win
