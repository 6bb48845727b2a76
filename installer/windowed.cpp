#include "installer/windowed.hpp"

#include "installer/ops/folder.hpp"
#include "installer/ops/hand_off.hpp"
#include "installer/ops/install.hpp"
#include "installer/ops/launch.hpp"
#include "installer/ui/window.hpp"
#include "product.hpp"

namespace {

ops::ProgressReporter forward_to(const ui::Reporter& report) {
  return [&report](ops::Step step) { report({step.percent, std::move(step.title), std::move(step.detail)}); };
}

// The run's own target came through the door already; a folder named anew in the window comes through it now.
Result<ops::Installation> chosen_installation(const ui::Choices& choices, const ops::Installation& target) {
  const win::Path named(choices.install_dir);
  if (named == target.dir.path()) return target;
  return ops::Installation{TRY(ops::settle(named)), target.scope};
}

}  // namespace

Result<std::int32_t> install_in_window(const ops::InstallerOptions& options, const payload::PayloadInfo& package,
                                       const ops::Installation& target) {
  // The application starts from the folder installed, as the door found it, and not from what the window names.
  std::optional<ops::Installation> installed;
  const auto install = [&](const ui::Choices& choices, const ui::Reporter& report) -> Result<> {
    installed = TRY(chosen_installation(choices, target));
    // The window has no place for a step that the install left out; its last screen tells only of success.
    TRY(ops::install_package(package, {*installed, choices.desktop_shortcut}, forward_to(report)));
    return {};
  };
  ops::Launcher launcher(ops::hands_back_the_start());
  // The window offers the start only once the install is done.
  const auto launch = [&](const ui::Choices&) {
    return launcher.start([&] { return ops::launch_or_fail(installed.value_or(target), options.launch_args); });
  };
  const bool is_update = options.update || ops::confirm_installation(target.dir);
  const bool unattended = options.passive || options.update;
  return launcher.exit_code(TRY(ui::installer_window_run(
      package.manifest.version,
      {.install_dir = target.dir.text(), .desktop_shortcut = true, .launch_after = !unattended || options.relaunch},
      ui::InstallJob{is_update, unattended, install, launch})));
}

Result<std::int32_t> uninstall_in_window(const ops::InstallerOptions& options, const ops::UninstallRequest& request) {
  const auto uninstall = [&](const ui::Choices& choices, const ui::Reporter& report) -> Result<ui::UninstallDone> {
    const auto outcome = TRY(ops::uninstall_installation({request.target, choices.remove_data}, forward_to(report)));
    return ui::UninstallDone{outcome.reboot_required, outcome.warning};
  };
  return ui::installer_window_run(std::string(product::version), {.remove_data = request.remove_data},
                                  ui::UninstallJob{options.passive, uninstall});
}
