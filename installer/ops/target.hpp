// Which installation a run is about, given its switches and what is installed already.
#pragma once

#include "installer/ops/options.hpp"

namespace ops {

Result<Installation> choose_install_target(const InstallerOptions& options);
// `own_folder` is where the running program lies.
Result<Installation> choose_uninstall_target(const InstallerOptions& options, const Path& own_folder);

}  // namespace ops
