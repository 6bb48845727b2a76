#include "service/setup/install_lock.hpp"

#include "common/win/security.hpp"

namespace setup {

Result<win::MutexLock> acquire_service_install_lock() {
  const auto descriptor = TRY(win::SecurityDescriptor::from_sddl("D:P(A;;GA;;;SY)(A;;GA;;;BA)")
                                  .context("не удалось подготовить блокировку установки Windows TUN service"));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  auto lock = win::lock_named_mutex(R"(Global\QuenderwickTunServiceInstallLock)", 30s, &attributes);
  if (!lock && lock.error().code == WAIT_TIMEOUT) {
    return fail("другая операция установки или удаления Windows TUN service уже выполняется; повторите попытку");
  }
  return std::move(lock).context("не удалось создать блокировку установки Windows TUN service");
}

}  // namespace setup
