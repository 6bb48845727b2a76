// Whether two paths name the same thing. Paths are compared by key, never as they are written.
#pragma once

#include <string>

#include "common/win/path.hpp"

namespace win {

// In lower case, with backslashes only, and without a "\\?\" prefix or a trailing backslash. Never open a key.
std::string normalize_path_key(const Path& path);
// The key of where the path leads, or of the path itself where that cannot be found.
std::string canonical_path_key(const Path& path);
bool same_path(const Path& a, const Path& b);
// Whether the path is the folder or names something below it, by their keys alone: give final paths where a link on
// the way matters.
bool lies_in(const Path& path, const Path& folder);

}  // namespace win
