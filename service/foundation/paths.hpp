// What a path names, and whether two paths name the same thing. Paths are compared by key, never as they are written.
#pragma once

#include <string>
#include <string_view>

#include "common/win/path_key.hpp"

namespace foundation {

using win::canonical_path_key;
using win::normalize_path_key;
using win::Path;
using win::same_path;

// Neither follows a final link.
Result<bool> path_exists(const Path& path);
Result<bool> regular_file_exists(const Path& path);

// The "\\?\" form of a file that is neither a folder nor a link. `label` names it in messages.
Result<Path> canonicalize_regular_file(const Path& path, std::string_view label);

}  // namespace foundation
