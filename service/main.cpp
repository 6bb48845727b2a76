// One executable with two lives: the service itself, and the elevated modes that install, remove and repair it.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <span>

#include "common/base/unicode.hpp"
#include "common/win/console.hpp"
#include "common/win/environment.hpp"
#include "service/foundation/install_error.hpp"
#include "service/foundation/process_identity.hpp"
#include "service/host/service_control.hpp"
#include "service/setup/cli_path.hpp"
#include "service/setup/filters.hpp"
#include "service/setup/install.hpp"
#include "service/setup/relaunch.hpp"
#include "service/setup/stop_processes.hpp"
#include "service/setup/uninstall.hpp"

namespace {

using foundation::is_process_elevated;
using setup::ExitCode;
using Arguments = std::span<const std::wstring>;  // those after the mode's name
using Outcome = Result<ExitCode>;

Outcome done(Result<> work) {
  TRY(work);
  return ExitCode::done;
}

// Whoever started an elevated mode cannot see its standard error.
Outcome reported(Outcome outcome) {
  if (!outcome) foundation::write_install_error(outcome.error().message);
  return outcome;
}

Result<> require_rights_to_uninstall() {
  if (TRY(is_process_elevated())) return {};
  return fail("удаление Windows TUN service запущено без прав администратора");
}

Outcome run_service(Arguments) {
  return done(host::run_service_dispatcher().context("не удалось запустить Windows TUN service"));
}

Outcome install(Arguments arguments) {
  foundation::install_panic_hook();
  const auto elevated = is_process_elevated();
  return reported(elevated ? done(setup::install_for_client(arguments, *elevated)) : fail(elevated.error()));
}

Outcome uninstall_direct(Arguments) {
  TRY(require_rights_to_uninstall());
  foundation::clear_install_errors();
  return setup::run_uninstall_cleanup();
}

Outcome uninstall(Arguments arguments) {
  return TRY(is_process_elevated()) ? uninstall_direct(arguments) : setup::relaunch_uninstall_elevated();
}

Outcome uninstall_if_idle(Arguments arguments) {
  foundation::install_panic_hook();
  const auto allowed = require_rights_to_uninstall();
  return reported(allowed ? setup::uninstall_if_idle(arguments[0]) : fail(allowed.error()));
}

Outcome force_clear_wfp(Arguments) {
  foundation::install_panic_hook();
  if (!TRY(is_process_elevated())) return fail("сброс fail-closed фильтров запущен без прав администратора");
  foundation::clear_install_errors();
  return reported(setup::claim_and_force_clear_wfp());
}

Outcome stop_cli(Arguments arguments) {
  return done(setup::stop_processes_by_path(win::Path(arguments[0])));
}

Outcome update_cli_path(Arguments arguments) {
  return done(setup::update_cli_path(arguments[0], arguments[1], arguments[2]));
}

struct Mode {
  std::wstring_view name;
  std::optional<std::size_t> argument_count;  // none for a mode that words its own complaints
  Outcome (*run)(Arguments);
};

constexpr Mode modes[] = {
    {L"--service", 0, run_service},
    {L"--install", std::nullopt, install},
    {L"--uninstall", 0, uninstall},
    {L"--uninstall-direct", 0, uninstall_direct},
    {L"--uninstall-if-idle", 1, uninstall_if_idle},
    {L"--force-clear-wfp", 0, force_clear_wfp},
    {L"--installer-stop-cli", 1, stop_cli},
    {L"--installer-cli-path", 3, update_cli_path},
};

Outcome tun_service_main(Arguments command_line) {
  if (command_line.empty() || !base::to_utf8_strict(command_line[0])) {
    return fail("не указан режим Windows TUN service");
  }
  const Arguments arguments = command_line.subspan(1);
  const Mode* mode = std::ranges::find(modes, command_line[0], &Mode::name);
  if (mode == std::end(modes) || (mode->argument_count && mode->argument_count != arguments.size())) {
    return fail("некорректные аргументы Windows TUN service");
  }
  return mode->run(arguments);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const Outcome outcome = tun_service_main(win::arguments());
  if (outcome) return std::to_underlying(*outcome);
  win::report_to_parent_console(outcome.error().message);
  return 1;
}
