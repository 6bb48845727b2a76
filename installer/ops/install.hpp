// Installs or updates the product from its package.
#pragma once

#include <string>
#include <vector>

#include "installer/ops/installation.hpp"
#include "installer/ops/processes.hpp"
#include "installer/ops/progress.hpp"
#include "installer/payload/package.hpp"

namespace ops {

struct InstallRequest {
  Installation target;
  bool desktop_shortcut = false;
};

// A failure before the last file is in place leaves the previous version as it was. What it yields is a step that it
// left out, which did not stop it.
Result<Warning> install_package(const payload::PayloadInfo& package, const InstallRequest& request,
                                const ProgressReporter& report);

Result<> launch_installed_app(const Path& dir, const std::vector<std::string>& arguments);

}  // namespace ops
