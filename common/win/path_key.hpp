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

}  // namespace win
