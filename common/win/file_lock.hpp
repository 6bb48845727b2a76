// A lock that processes know by a file. It is held while the file's handle is open, so a holder that dies has given it
// up. Whoever can create the file can hold the lock, so it belongs in a folder where only those who take it can create
// anything, and which nothing ever moves, or two holders could each hold a file of that name.
#pragma once

#include <string_view>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace win {

struct FileLock {
  Handle file;
};

// Fails with WAIT_TIMEOUT when the lock is not free in time.
Result<FileLock> lock_file(const Path& file, base::Duration limit);

// A folder of that name in Program Files, where only administrators can create anything, made with an access list of
// theirs and LocalSystem's alone where it is missing. Only an elevated process can take the locks in it.
Result<Path> administrators_lock_dir(std::string_view name);

}  // namespace win
