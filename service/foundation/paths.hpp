// What a path names, with failures in the words of the service.
#pragma once

#include <string>
#include <string_view>

#include "common/win/path.hpp"

namespace foundation {

using win::Path;

// Neither follows a final link.
Result<bool> path_exists(const Path& path);
Result<bool> regular_file_exists(const Path& path);

// The "\\?\" form of a file that is neither a folder nor a link. `label` names it in messages.
Result<Path> canonicalize_regular_file(const Path& path, std::string_view label);

}  // namespace foundation
