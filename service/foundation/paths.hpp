// What a path names, and whether two paths name the same thing. Paths are compared by key, never as they are written.
#pragma once

#include <string>
#include <string_view>

#include "common/win/path.hpp"

namespace foundation {

using win::Path;

// In lower case, with backslashes only, and without a "\\?\" prefix or a trailing backslash. Never open a key.
std::string normalize_path_key(const Path& path);
// The key of where the path leads, or of the path itself where that cannot be found.
std::string canonical_path_key(const Path& path);
bool same_path(const Path& a, const Path& b);

// Neither follows a final link.
Result<bool> path_exists(const Path& path);
Result<bool> regular_file_exists(const Path& path);

// The "\\?\" form of a file that is neither a folder nor a link. `label` names it in messages.
Result<Path> canonicalize_regular_file(const Path& path, std::string_view label);

}  // namespace foundation
