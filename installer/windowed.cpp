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

}  // namespace

Result<std::int32_t> install_in_window(const ops::InstallerOptions& options, const payload::PayloadInfo& package,
                                       const ops::Installation& target) {
  const auto install = [&](const ui::Choices& choices, const ui::Reporter& report) -> Result<> {
    const ops::InstallRequest request{{win::Path(choices.install_dir), target.scope}, choices.desktop_shortcut};
    // The window has no place for a step that the install left out; its last screen tells only of success.
    TRY(ops::install_package(package, request, forward_to(report)));
    return {};
  };
  ops::Launcher launcher(ops::hands_back_the_start());
  const auto launch = [&](const ui::Choices& choices) {
    return launcher.start(
        [&] { return ops::launch_or_fail({win::Path(choices.install_dir), target.scope}, options.launch_args); });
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
