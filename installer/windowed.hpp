// The procedures as jobs of the installer's window. Both return the process's exit code once the window has closed.
#pragma once

#include <cstdint>

#include "installer/ops/options.hpp"
#include "installer/ops/uninstall.hpp"
#include "installer/payload/package.hpp"

Result<std::int32_t> install_in_window(const ops::InstallerOptions& options, const payload::PayloadInfo& package,
                                       const ops::Installation& target);
Result<std::int32_t> uninstall_in_window(const ops::InstallerOptions& options, const ops::UninstallRequest& request);
