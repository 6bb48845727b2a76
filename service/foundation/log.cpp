#include "service/foundation/log.hpp"

#include <atomic>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/clock.hpp"
#include "common/win/file.hpp"
#include "service/foundation/file_security.hpp"
#include "service/foundation/folders.hpp"

namespace foundation {
namespace {

// A log of exactly 512 KiB stays as it is.
bool is_oversized(const Result<win::Metadata>& log) {
  return log && log->size > 524'288;
}

// With append access only, each write lands whole at the end, whoever else is writing.
Result<win::Handle> open_for_append(const Path& log) {
  return win::open_file(log, {.access = FILE_GENERIC_WRITE & ~FILE_WRITE_DATA, .disposition = OPEN_ALWAYS});
}

// Emptied and appended to through the one handle, which is known to be that of the log in the held folder.
Result<> append_to_desktop_log(std::string_view name, std::string_view line, bool check_size) {
  const win::HeldFolder logs = TRY(hold_desktop_logs_dir());
  const win::Handle file = TRY(logs.file(name, FILE_WRITE_DATA | FILE_APPEND_DATA, true));
  if (check_size && is_oversized(win::metadata(file.get()))) TRY(win::truncate(file.get()));
  return win::append(file.get(), line);
}

std::string time_of_day(base::Duration since_1970) {
  return fmt::format("{:02}:{:02}:{:02}.{:03}", since_1970 / 1h % 24, since_1970 / 1min % 60, since_1970 / 1s % 60,
                     since_1970.count() % 1000);
}

void deregister_event_source(HANDLE source) {
  DeregisterEventSource(source);
}

}  // namespace

void report_service_event(std::string_view text) {
  const win::Owner<HANDLE, deregister_event_source> source(
      RegisterEventSourceW(nullptr, base::to_wide(service_name).c_str()));
  if (!source) return;
  const std::wstring line = base::to_wide(base::one_line(text));
  const wchar_t* strings[] = {line.c_str()};
  ReportEventW(source.get(), EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
}

void append_service_log(std::string_view text) {
  const auto log = service_data_file(service_log_name);
  if (!log) return;
  const Path old = *log + ".old";
  const bool rotated = is_oversized(win::metadata(*log)) && win::move_file(*log, old);
  if (rotated) apply_file_sddl(old, private_file_sddl).ignore();

  const bool is_new = rotated || !win::metadata(*log);
  const auto file = open_for_append(*log);
  if (!file) return;
  if (is_new) apply_file_sddl(*log, private_file_sddl).ignore();
  win::write_all(file->get(), fmt::format("[{}] {}\n", win::unix_time() / 1s, base::one_line(text))).ignore();
}

void append_windows_tun_log(std::string_view text) {
  static std::atomic<std::uint64_t> lines_written;
  const std::string line = fmt::format("[{}] {}\n", time_of_day(win::unix_time()), base::one_line(text));
  append_to_desktop_log("windows-tun.log", line, lines_written++ % 64 == 0).ignore();
}

}  // namespace foundation
