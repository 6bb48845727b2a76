#include "service/setup/install_lock.hpp"

#include "product.hpp"

namespace setup {

Result<win::FileLock> acquire_service_install_lock() {
  const auto folder = TRY(win::administrators_lock_dir(product::locks_folder)
                              .context("не удалось создать блокировку установки Windows TUN service"));
  auto lock = win::lock_file(folder / "tun-service-install.lock", 30s);
  if (!lock && lock.error().code == WAIT_TIMEOUT) {
    return fail("другая операция установки или удаления Windows TUN service уже выполняется; повторите попытку");
  }
  return std::move(lock).context("не удалось создать блокировку установки Windows TUN service");
}

}  // namespace setup
