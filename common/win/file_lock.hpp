// A lock that processes know by a file. It is held while the file's handle is open, so a holder that dies has given it
// up. Whoever can create the file can hold the lock, so it belongs in a folder where only those who take it can create
// anything, and which nothing but the last holder moves or removes, or two holders could each hold a file of that name.
#pragma once

#include <string>
#include <string_view>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"
#include "common/win/security.hpp"

namespace win {

// Given up when it goes, and its file with it, and then the folder, unless another process has either in use: so no
// lock file outlives the work that it guarded.
class FileLock {
 public:
  FileLock(Handle file, Path folder, std::string name)
      : file_(std::move(file)), folder_(std::move(folder)), name_(std::move(name)) {}
  FileLock(FileLock&&) = default;
  FileLock& operator=(FileLock&&) = default;
  ~FileLock();

 private:
  Handle file_;
  Path folder_;
  std::string name_;
};

// The file `name` in `folder`, both made where they are missing, the folder with `security`. Fails with WAIT_TIMEOUT
// when the lock is not free in time.
Result<FileLock> lock_file(const Path& folder, std::string_view name, base::Duration limit,
                           SECURITY_ATTRIBUTES* security = nullptr);

// A folder of that name in the Windows folder, where only administrators can create anything, which every process and
// every session find in one place, and which no setting that a user or an administrator may change moves. Only an
// elevated process can take a lock in there.
Result<Path> administrators_lock_dir(std::string_view name);
// An access list of the Administrators and LocalSystem alone, for that folder.
Result<SecurityDescriptor> administrators_only();

}  // namespace win
