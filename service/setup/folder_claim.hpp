// The data folder holds an executable that runs as LocalSystem, yet lies where any user may create folders and links.
// So an elevated mode claims the folder and its parent before it changes anything there.
#pragma once

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace setup {

using win::Path;

// While it lives, neither folder can be renamed or deleted.
struct ClaimedFolders {
  win::Handle product_dir;
  win::Handle data_dir;
};

// Afterwards both folders exist, belong to the Administrators, and can be changed by them and LocalSystem alone. Unless
// a service is registered they are new folders, and of what the old ones held only our own records are in them (or,
// where they held none, those that wait in a folder set aside by an earlier run); a file or a link that lay in the
// place of either is set aside as it is. While a service is registered, such an entry is refused.
Result<ClaimedFolders> claim_service_directory(const Path& folder);

// The same for a mode that has work to do even without the folder. When the claim fails, this process keeps off it.
ClaimedFolders claim_or_keep_off_service_directory();

// Makes the Administrators the owner of everything in a claimed folder.
Result<> claim_service_files(const Path& folder);

}  // namespace setup
