#include "service/lanes/system_tuning/uninstall.hpp"

#include "common/base/retry.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/unread_record.hpp"
#include "service/lanes/system_tuning/restore.hpp"

namespace system_tuning {
namespace {

// The data folder goes after this, and a journal with it.
constexpr base::Duration reading_limit = 10s;

}  // namespace

void settle_system_tuning_at_uninstall(base::Clock& clock) {
  using foundation::append_service_log;
  auto loaded = foundation::read_patiently(clock, reading_limit, load_system_tuning_journal);
  if (!loaded) {
    return append_service_log("system tuning: journal unreadable at uninstall, left as is: {}", loaded.error());
  }
  if (!*loaded) return;

  const auto restored = base::retry_times(clock, 3, 500ms, [&] { return restore_system_tuning_values(**loaded); });
  if (restored) return append_service_log("system tuning: settled at uninstall");
  append_service_log("system tuning: restore at uninstall failed, left as is: {}", restored.error());
}

}  // namespace system_tuning
