// quenderwick-installer.exe, which also ships as uninstall.exe: decides what this run is, and does it.
#include <windows.h>

#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/console.hpp"
#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/own_image.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/hand_off.hpp"
#include "installer/ops/install.hpp"
#include "installer/ops/launch.hpp"
#include "installer/ops/options.hpp"
#include "installer/ops/processes.hpp"
#include "installer/ops/registrations.hpp"
#include "installer/ops/self_deletion.hpp"
#include "installer/ops/target.hpp"
#include "installer/ops/uninstall.hpp"
#include "installer/payload/embedded.hpp"
#include "installer/ui/dialogs.hpp"
#include "installer/windowed.hpp"
#include "product.hpp"

namespace {

using ops::InstallerOptions;
using win::Path;
using ExitCode = std::int32_t;

constexpr ExitCode exit_success = 0;
constexpr ExitCode exit_failure = 1;
constexpr ExitCode exit_bad_input = 2;

void ignore_progress(const ops::Step&) {}

// Closes the image once the call is over.
void let_go(win::OwnImage) {}

Result<ExitCode> install_silently(const InstallerOptions& options, const payload::PayloadInfo& package,
                                  const ops::Installation& target) {
  const ops::Warning skipped =
      TRY(ops::install_package(package, {.target = target, .desktop_shortcut = !options.update}, ignore_progress));
  if (skipped) win::report_to_parent_console(*skipped);
  // A silent run never relaunches itself, so nobody waits to start the application in its place.
  if (options.relaunch) {
    const ops::Warning not_started =
        TRY(ops::launch_installed_app(target, options.launch_args)
                .context("Файлы Quenderwick обновлены, но не удалось запустить приложение"));
    if (not_started) win::report_to_parent_console(*not_started);
  }
  return exit_success;
}

// The folder may have been changed in the copy's window; the registration names the one installed. A launch failure
// reads as the copy's window would have put it: an unattended one starts the application without a finish button.
Result<ExitCode> install_through_elevated_copy(const InstallerOptions& options, const Path& own_exe,
                                               const ops::Installation& target) {
  const auto copy = TRY(ops::relaunch_elevated(own_exe, ops::Relaunch::handing_back_the_start));
  const bool unattended = options.passive || options.update;
  return ops::after_elevated_copy(copy, [&] {
    const auto registered = ops::find_installation(ops::InstallScope::all_users);
    const ops::Installation installed = registered && *registered ? **registered : target;
    auto launched = ops::launch_or_fail(installed, options.launch_args);
    if (unattended) return std::move(launched).context("Файлы установлены, но не удалось запустить Quenderwick VPN");
    return std::move(launched).context("Quenderwick VPN установлен, но не удалось запустить приложение");
  });
}

Result<ExitCode> uninstall_silently(const ops::UninstallRequest& request) {
  const auto [warning, reboot_required] = TRY(ops::uninstall_installation(request, ignore_progress));
  if (warning) win::report_to_parent_console(*warning);
  return reboot_required ? product::exit_restart_required : warning ? exit_failure : exit_success;
}

Result<ExitCode> run_install(const InstallerOptions& options, const Path& own_exe,
                             std::optional<payload::PayloadInfo> package) {
  if (!package) {
    return fail("Файл установщика повреждён: встроенный пакет установки отсутствует — скачайте установщик повторно");
  }
  const ops::Installation target = TRY(ops::choose_install_target(options));
  if (target.all_users() && !win::is_elevated()) {
    if (!options.silent) return install_through_elevated_copy(options, own_exe, target);
    return fail("Для тихой установки или обновления общесистемной копии требуются права администратора");
  }
  ops::leave_working_folder();
  if (options.silent) return install_silently(options, *package, target);
  return install_in_window(options, *package, target);
}

Result<ExitCode> run_uninstall(const InstallerOptions& options, const Path& own_exe, win::OwnImage image) {
  const ops::Installation target = TRY(ops::choose_uninstall_target(options, own_exe.parent()));
  if (target.all_users() && !win::is_elevated()) {
    if (!options.silent) {
      // The elevated copy's worker may retire this very file, so it is no longer held meanwhile.
      let_go(std::move(image));
      return ops::relaunch_elevated(own_exe);
    }
    return fail("Для тихого удаления общесистемной установки требуются права администратора");
  }
  ops::leave_working_folder();
  return ops::hand_off_uninstall(target, options, std::move(image));
}

// The worker is handed the folder that the elevated uninstaller has decided on, and takes it only as it stands.
Result<ExitCode> run_uninstall_worker(const InstallerOptions& options) {
  const ops::InstallScope scope = options.scope.value_or(ops::InstallScope::current_user);
  TRY(ops::require_rights_to_uninstall(scope));
  const base::ScopeExit delete_self(ops::schedule_temp_self_delete);
  const ops::Installation target{TRY(ops::take_settled(*options.uninstall_worker)), scope};
  const ops::UninstallRequest request{.target = target, .remove_data = options.remove_data};
  if (options.silent) return uninstall_silently(request);
  return uninstall_in_window(options, request);
}

bool is_installed_uninstaller(const Path& exe) {
  return base::equals_ignore_ascii_case(exe.name(), ops::uninstall_program) && ops::confirm_installation(exe.parent());
}

// The package and the uninstall worker come from the image that runs, never from what bears its name now.
Result<win::OwnImage> hold_own_image() {
  auto image = win::OwnImage::hold();
  if (image || image.error().code != ERROR_NOT_SAME_DEVICE) {
    return std::move(image).context("Не удалось открыть файл установщика");
  }
  return fail("Файл установщика подменён после запуска — скачайте установщик повторно и запустите его снова");
}

Result<ExitCode> run_installer(const InstallerOptions& options) {
  if (options.uninstall_worker) return run_uninstall_worker(options);
  const Path own_exe = TRY(win::current_exe().context("Не удалось определить путь установщика"));
  win::OwnImage image = TRY(hold_own_image());
  auto package = TRY(payload::open_embedded_package(image.file()));
  if (options.uninstall || (!package && is_installed_uninstaller(own_exe))) {
    return run_uninstall(options, own_exe, std::move(image));
  }
  return run_install(options, own_exe, std::move(package));
}

ExitCode verify_payload(const Path& file) {
  const auto package = payload::open_embedded_package(file);
  if (!package) {
    win::report_to_parent_console(package.error().message);
    return exit_failure;
  }
  if (!*package) {
    win::report_to_parent_console(fmt::format("No embedded payload found in {}", file));
    return exit_bad_input;
  }
  const auto& [schema, version, arch, files] = (*package)->manifest;
  win::report_to_parent_console(fmt::format("OK {} ({}, {} files)", version, arch, files.size()), win::Stream::output);
  return exit_success;
}

void report_failure(const Error& error, bool silent) {
  win::report_to_parent_console(error.message);
  if (!silent) ui::show_error_box(error.message);
}

ExitCode installer_main() {
  const std::vector<std::string> arguments = win::utf8_arguments();
  const auto options = ops::parse_options(arguments, base::to_utf8(GetCommandLineW()));
  if (!options) {
    report_failure(options.error(), ops::asks_for_silence(arguments));
    return exit_bad_input;
  }
  if (options->verify_payload) return verify_payload(*options->verify_payload);
  const auto outcome = run_installer(*options);
  if (!outcome) report_failure(outcome.error(), options->silent);
  return outcome.value_or(exit_failure);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  return installer_main();
}
