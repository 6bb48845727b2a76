#include "service/setup/install_lock.hpp"

#include "product.hpp"

namespace setup {
namespace {

constexpr std::string_view lock_name = "tun-service-install.lock";

}  // namespace

Result<win::FileLock> acquire_service_install_lock() {
  constexpr std::string_view what = "не удалось создать блокировку установки Windows TUN service";
  const win::Path folder = TRY(win::administrators_lock_dir(product::locks_folder).context("{}", what));
  const auto descriptor = TRY(win::administrators_only().context("{}", what));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  auto lock = win::lock_file(folder, lock_name, 30s, &attributes);
  if (!lock && lock.error().code == WAIT_TIMEOUT) {
    return fail("другая операция установки или удаления Windows TUN service уже выполняется; повторите попытку");
  }
  return std::move(lock).context("{}", what);
}

}  // namespace setup
