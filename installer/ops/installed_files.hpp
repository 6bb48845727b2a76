// Deletes what an installation consists of, and nothing else that lies in its folder.
#pragma once

#include "installer/ops/installation.hpp"

namespace ops {

enum class Removal { complete, needs_restart };

// Fails when files are in use and have to stay. The uninstaller and its record then stay too, for another attempt.
Result<Removal> remove_installed_files(const Path& dir);

}  // namespace ops
