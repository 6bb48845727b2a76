#include "installer/ops/desktop_user.hpp"

#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/process.hpp"
#include "common/win/token.hpp"

namespace ops {
namespace {

// The process that owns the desktop's shell window, opened to be a parent.
std::optional<win::Handle> shell_process() {
  const HWND shell = GetShellWindow();
  DWORD pid = 0;
  if (!shell || !GetWindowThreadProcessId(shell, &pid)) return std::nullopt;
  return win::open_process(pid, PROCESS_CREATE_PROCESS | PROCESS_QUERY_LIMITED_INFORMATION).ok();
}

}  // namespace

Result<std::optional<win::Child>> start_unelevated(win::Command command) {
  if (!win::is_elevated()) return TRY(win::spawn(command));
  const auto shell = shell_process();
  if (!shell) return std::nullopt;
  const win::Handle token =
      TRY(win::open_process_token(shell->get(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE));
  command.environment = TRY(win::user_environment(token.get()));
  command.parent = shell->get();
  return TRY(win::spawn(command));
}

std::string no_desktop_user(std::string_view what) {
  return fmt::format(
      "Пропущен запуск {}: не найден пользователь рабочего стола, от имени которого его можно запустить без прав "
      "администратора",
      what);
}

}  // namespace ops
