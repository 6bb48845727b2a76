// Keeps the install folder on PATH, for the command-line program. A marker remembers which entry is the installer's.
#pragma once

#include "installer/ops/installation.hpp"

namespace ops {

enum class PathChange { add, remove };

Result<> update_path_entry(const Installation& installation, PathChange change);

}  // namespace ops
