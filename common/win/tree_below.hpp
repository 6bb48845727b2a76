// What a folder holds, removed through the handles of the folders on the way and never through a path, so that no
// link, and no long name, leads anywhere but where the folder's own entries lie.
#pragma once

#include "common/win/below.hpp"

namespace win {

// Removes the entry `name` of `folder` and, for a folder, all that it holds, depth first, read-only files among them.
// A link (a name-surrogate reparse point) is removed as itself and never entered, so what it leads to stays where it
// is. An entry that the file system opens as something else even so, as Wine does with a link, is left, and fails
// with HeldFolder::link_error. A file that has another name as well loses only this name: its attributes are its other
// names' too, so where the system cannot delete a read-only name as it is, that name stays. Whatever can be removed
// is, and the first failure is given. The walk keeps its own stack, so no depth that the volume allows can exhaust the
// thread's. On a thread that has the backup and restore privileges switched on (ScopedPrivilege), no entry's access
// list stands in the way.
Result<> remove_below(HANDLE folder, const Path& name);

// The same for what lies at `path`, which the caller made or chose itself: only the folder that holds it is found by
// its path, through any link on the way, as the caller would find it; below it the walk is that of remove_below.
Result<> remove_at(const Path& path);

}  // namespace win
