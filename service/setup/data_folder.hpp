// The service's data folder holds an executable that runs as LocalSystem, yet lies where any user may create folders.
#pragma once

#include <string_view>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"
#include "service/setup/access.hpp"

namespace setup {

using win::Path;

// A SAT installation kept this in the folder.
inline constexpr std::string_view sat_library_name = "wintun.dll";

// While it lives, neither folder can be renamed or deleted.
struct ClaimedFolders {
  win::Handle product_dir;
  win::Handle data_dir;
};

// Creates the data folder and its parent, or takes them and the files inside from whoever made them first. A link in
// the place of either folder is refused, and so is a library that the service could be made to load.
Result<ClaimedFolders> claim_service_directory(const Path& folder);

// Gives the folder and all in it their access lists. Anything but plain files and the SAT journal's folder is refused,
// and left for an administrator to look at.
Result<> protect_service_directory(const Path& folder, std::string_view owner_sid, const Readers& readers);

}  // namespace setup
