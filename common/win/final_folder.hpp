// Where a folder that a path names lies in truth, as one open of the nearest folder on the way that exists finds it.
#pragma once

#include "common/win/path.hpp"

namespace win {

struct FinalFolder {
  // The final path of the nearest folder on the way that exists, in the form without "\\?\", followed by the names
  // below it that do not exist yet.
  Path path;
  // The path as named leads there through a link (a junction, a symbolic link, a mount point), or is one itself.
  bool through_link = false;
  bool remote = false;  // on a volume that a server holds, where the server follows links that no client sees
};

// The path is first made absolute, with "." and ".." taken as the system takes them. Fails where the nearest entry on
// the way that exists is no folder or cannot be opened.
Result<FinalFolder> final_folder(const Path& folder);

}  // namespace win
