#include "common/win/named_mutex.hpp"

#include "common/base/unicode.hpp"

namespace win {

Result<MutexLock> lock_named_mutex(std::string_view name, base::Duration limit, SECURITY_ATTRIBUTES* security) {
  const std::wstring units = base::to_wide(name);
  MutexLock lock;
  lock.mutex = TRY(owned_handle(CreateMutexW(security, FALSE, units.c_str())));
  const DWORD outcome = WaitForSingleObject(lock.mutex.get(), limit.count());
  if (outcome != WAIT_OBJECT_0 && outcome != WAIT_ABANDONED) return fail(os_error(WAIT_TIMEOUT));
  *lock.ownership.put() = lock.mutex.get();
  return lock;
}

}  // namespace win
