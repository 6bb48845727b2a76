#include "service/foundation/log.hpp"

#include <atomic>

#include "common/win/clock.hpp"
#include "common/win/file.hpp"
#include "service/foundation/file_security.hpp"
#include "service/foundation/folders.hpp"

namespace foundation {
namespace {

bool is_oversized(const Path& log) {
  const auto found = win::metadata(log);
  return found && found->size > 524'288;
}

// With append access only, each write lands whole at the end, whoever else is writing.
Result<win::Handle> open_for_append(const Path& log) {
  return win::open_file(log, {.access = FILE_GENERIC_WRITE & ~FILE_WRITE_DATA, .disposition = OPEN_ALWAYS});
}

std::string time_of_day(base::Duration since_1970) {
  return fmt::format("{:02}:{:02}:{:02}.{:03}", since_1970 / 1h % 24, since_1970 / 1min % 60, since_1970 / 1s % 60,
                     since_1970.count() % 1000);
}

}  // namespace

void append_service_log(std::string_view text) {
  const auto log = service_data_file(service_log_name);
  if (!log) return;
  const Path old = *log + ".old";
  const bool rotated = is_oversized(*log) && win::move_file(*log, old);
  if (rotated) apply_file_sddl(old, private_file_sddl).ignore();

  const bool is_new = rotated || !win::metadata(*log);
  const auto file = open_for_append(*log);
  if (!file) return;
  if (is_new) apply_file_sddl(*log, private_file_sddl).ignore();
  win::write_all(file->get(), fmt::format("[{}] {}\n", win::unix_time() / 1s, text)).ignore();
}

void append_windows_tun_log(std::string_view text) {
  static std::atomic<std::uint64_t> lines_written;
  const Path log = desktop_logs_dir() / "windows-tun.log";
  if (lines_written++ % 64 == 0 && is_oversized(log)) {
    win::open_file(log, {.access = GENERIC_WRITE, .disposition = TRUNCATE_EXISTING}).ignore();
  }
  if (const auto file = open_for_append(log)) {
    win::write_all(file->get(), fmt::format("[{}] {}\n", time_of_day(win::unix_time()), text)).ignore();
  }
}

}  // namespace foundation
