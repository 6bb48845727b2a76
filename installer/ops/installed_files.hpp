// Deletes what an installation consists of, and nothing else that lies in its folder.
#pragma once

#include "installer/ops/install_tree.hpp"
#include "installer/ops/installation.hpp"
#include "installer/ops/processes.hpp"

namespace ops {

enum class Removal { complete, needs_restart };

struct FileRemoval {
  Removal outcome = Removal::complete;
  Warning skipped;  // the warning about links on the way, which were not followed
};

enum class Kept {
  nothing,
  what_uninstalls,  // the uninstaller, its record and the service's remover, which it runs
};

// Fails when files are in use and have to stay. The uninstaller and its record then stay too, for another attempt.
// The folders of recorded files go with them when they are left empty.
Result<FileRemoval> remove_installed_files(const Installation& target, InstallTree& tree, Kept kept);

}  // namespace ops
