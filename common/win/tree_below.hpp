// What a folder holds, listed and removed through the handles of the folders on the way and never through a path, so
// that no link, and no long name, leads anywhere but where the folder's own entries lie.
#pragma once

#include <vector>

#include "common/win/below.hpp"

namespace win {

// The names in a folder that is open with FILE_LIST_DIRECTORY, without "." and "..".
Result<std::vector<Path>> list_below(HANDLE folder);

// Removes the entry `name` of `folder` and, for a folder, all that it holds, depth first, read-only files among them.
// A link (a name-surrogate reparse point) is removed as itself and never entered, so what it leads to stays where it
// is. An entry that the file system opens as something else even so, as Wine does with a link, is left, and fails
// with HeldFolder::link_error. Whatever can be removed is, and the first failure is given. On a thread that has the
// backup and restore privileges switched on (ScopedPrivilege), no entry's access list stands in the way.
Result<> remove_below(HANDLE folder, const Path& name);

}  // namespace win
