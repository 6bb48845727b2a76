// Keeps the install folder on PATH, for the command-line program. A marker remembers which entry is the installer's.
#pragma once

#include <optional>
#include <string>

#include "installer/ops/installation.hpp"
#include "installer/ops/place.hpp"

namespace ops {

Result<> add_path_entry(const Installation& installation);
// The entry that the marker names, where that is the installation's folder however it is spelt: read while the folder
// still exists.
std::optional<std::string> find_path_entry(const Installation& installation, const Place& place);
// Takes the entry that was found away, while the marker still names it.
Result<> remove_path_entry(const Installation& installation, const std::string& found);

}  // namespace ops
