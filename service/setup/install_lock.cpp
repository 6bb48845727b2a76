#include "service/setup/install_lock.hpp"

#include "common/win/security.hpp"

namespace setup {

Result<InstallLock> acquire_service_install_lock() {
  const auto descriptor = TRY(win::SecurityDescriptor::from_sddl("D:P(A;;GA;;;SY)(A;;GA;;;BA)")
                                  .context("не удалось подготовить блокировку установки Windows TUN service"));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  // Releasing a mutex that was never acquired does nothing.
  InstallLock lock =
      TRY(win::owned_handle<InstallLock>(CreateMutexW(&attributes, FALSE, L"Global\\QuenderwickTunServiceInstallLock"))
              .context("не удалось создать блокировку установки Windows TUN service"));
  const DWORD outcome = WaitForSingleObject(lock.get(), 30'000);
  if (outcome == WAIT_OBJECT_0 || outcome == WAIT_ABANDONED) return lock;
  return fail("другая операция установки или удаления Windows TUN service уже выполняется; повторите попытку");
}

}  // namespace setup
