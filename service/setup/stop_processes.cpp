#include "service/setup/stop_processes.hpp"

#include "common/base/unicode.hpp"
#include "common/win/running_copies.hpp"

namespace setup {
namespace {

bool ends_in_plain_name(const win::Path& path) {
  const std::wstring_view units = path.wide();
  return !path.name().empty() && base::to_utf8_strict(units.substr(units.find_last_of(L"\\/") + 1));
}

Result<> stop_copy(const win::RunningCopy& copy) {
  if (!copy.process) return fail("нет прав на остановку процесса {}: {}", copy.pid, copy.process.error());
  auto ended = win::terminate_and_wait(copy.process->get());
  if (!ended && ended.error().code == WAIT_TIMEOUT) {
    return fail("процесс {} не завершился в течение 5 секунд", copy.pid);
  }
  return std::move(ended).context("не удалось остановить процесс {}", copy.pid);
}

}  // namespace

Result<> stop_processes_by_path(const win::Path& program) {
  if (!ends_in_plain_name(program)) return fail("некорректный путь процесса для остановки");
  const auto copies =
      TRY(win::find_running_copies(program, win::CopyOf::path).context("не удалось получить список процессов"));
  for (const win::RunningCopy& copy : copies) TRY(stop_copy(copy));
  return {};
}

}  // namespace setup
