// Puts the package's files into the install folder, all of them or none: each is first written and verified beside its
// target, and only then are they swapped in, with the previous ones kept until the last swap has succeeded.
#pragma once

#include "common/win/clock.hpp"
#include "installer/ops/install_tree.hpp"
#include "installer/ops/installation.hpp"
#include "installer/ops/progress.hpp"
#include "installer/payload/package.hpp"

namespace ops {

// Makes the folder `dir` that the tree holds, if need be, and ends by writing the installed-files record. Every file
// is written, moved and deleted through the tree. The clock times the attempts to move a file that is in use.
Result<> unpack_package(const payload::PayloadInfo& package, const Path& dir, InstallTree& tree,
                        const ProgressReporter& report, base::Clock& clock = win::system_clock());

}  // namespace ops
