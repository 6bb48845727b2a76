// Removes an installation. Once its programs have stopped nothing ends the removal: what goes wrong becomes a warning.
#pragma once

#include <optional>
#include <string>

#include "installer/ops/installation.hpp"
#include "installer/ops/progress.hpp"

namespace ops {

struct UninstallRequest {
  Installation target;
  bool remove_data = false;
};

struct UninstallOutcome {
  std::optional<std::string> warning;  // all of them, as one text
  bool reboot_required = false;
};

Result<> require_rights_to_uninstall(InstallScope scope);
Result<UninstallOutcome> uninstall_installation(const UninstallRequest& request, const ProgressReporter& report);

}  // namespace ops
