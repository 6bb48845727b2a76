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

// A failure before the last file is in place leaves the previous
// version as it was. What it yields is a step that it left out, which did not stop it.
Result<Warning> install_package(const payload::PayloadInfo& package, const InstallRequest& request,
                                const ProgressReporter& report);

// Starts the application, but not one that Windows does not trust from a user's folder for an elevated run: what it
// then yields says why.
Result<Warning> launch_installed_app(const Installation& target, const std::vector<std::string>& arguments);
// For a caller that has no place for that: the start that was left out fails with its reason.
Result<> launch_or_fail(const Installation& target, const std::vector<std::string>& arguments);

}  // namespace ops
