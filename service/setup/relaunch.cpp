#include "service/setup/relaunch.hpp"

#include "common/base/retry.hpp"
#include "common/win/clock.hpp"
#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/process.hpp"
#include "service/client/advice.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/install_error.hpp"
#include "service/foundation/log.hpp"
#include "service/setup/registration.hpp"

namespace setup {
namespace {

using foundation::append_windows_tun_log;
using Reports = std::span<const foundation::InstallErrorSnapshot>;

constexpr base::Duration patience = 120s;

std::unexpected<Error> took_too_long() {
  return fail("установка Windows TUN service не завершилась вовремя");
}

Result<win::Handle> start_child(const Path& program) {
  const std::wstring arguments[] = {L"--uninstall-direct"};
  auto child = win::start_elevated(program, arguments, SW_HIDE);
  if (child) return child;
  const Error& error = child.error();
  if (foundation::is_virus_block(error)) return fail("{}", client::antivirus_advice);
  if (foundation::is_policy_block(error)) return fail("{}", client::policy_advice);
  if (error.code == ERROR_CANCELLED) return fail("элевация отменена пользователем");
  return fail(error.within("не удалось запросить права администратора"));
}

Result<ExitCode> await_child(HANDLE child, Reports before) {
  const DWORD waited = WaitForSingleObject(child, patience.count());
  if (waited == WAIT_TIMEOUT) return took_too_long();
  TRY(win::check(waited == WAIT_OBJECT_0).context("не удалось дождаться установки Windows TUN service"));
  const std::uint32_t code =
      TRY(win::process_exit_code(child).context("не удалось получить результат установки Windows TUN service"));
  return child_outcome(code, foundation::find_new_install_error(before));
}

// Without a handle, the child is known only by what it does: nothing yet while it has done neither.
std::optional<Result<ExitCode>> child_effect(Reports before) {
  if (const auto report = foundation::find_new_install_error(before)) {
    append_windows_tun_log("install: установщик без дескриптора сообщил об ошибке: {}", *report);
    return fail("установка Windows TUN service завершилась с ошибкой: {}", *report);
  }
  if (service_registered()) return std::nullopt;
  append_windows_tun_log("install: установщик без дескриптора завершился, состояние подтверждено");
  return ExitCode::done;
}

Result<ExitCode> await_effect(Reports before) {
  append_windows_tun_log("install: ShellExecuteEx не вернул дескриптор процесса установщика; ожидание результата");
  const auto effect = base::retry_for(win::system_clock(), patience, 250ms, [&] { return child_effect(before); });
  if (!effect) return took_too_long();
  return *effect;
}

}  // namespace

Result<ExitCode> child_outcome(std::uint32_t code, const std::optional<std::string>& report) {
  for (const ExitCode success : {ExitCode::done, ExitCode::restart_required}) {
    if (code == std::to_underlying(success)) return success;
  }
  return fail("{}", foundation::install_exit_message(code, report));
}

Result<ExitCode> relaunch_uninstall_elevated() {
  const Path program = TRY(win::current_exe().context("не удалось найти Windows TUN sidecar"));
  foundation::clear_install_errors();
  const auto before = foundation::read_install_errors();
  const win::Handle child = TRY(start_child(program));
  return child ? await_child(child.get(), before) : await_effect(before);
}

}  // namespace setup
