// The data folder holds an executable that runs as LocalSystem, yet lies where any user may create folders and links.
// So an elevated mode claims the folder and its parent before it changes anything there.
#pragma once

#include <optional>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace setup {

using win::Path;

// What keeps both folders at their names is their access lists: each was made with one that lets only the
// Administrators and LocalSystem rename or delete it, so no user ever held a handle that could, and ProgramData lets
// no user delete what lies in it. The handles pin nothing, for they share everything but what a holder's sharing could
// refuse; they are the folders that the claim checked, through which it read their identities.
struct ClaimedFolders {
  win::Handle product_dir;
  win::Handle data_dir;
  // Records that were carried into the new data folder, yet could not be deleted from the one that it replaced. That
  // folder is no longer ours, so nothing reads them again.
  std::optional<Error> left_behind;
  // The journals of a folder that a renewal set aside unread, whose settings nobody put back.
  std::optional<Error> set_aside_unread;
};

// Afterwards both folders exist, are the ones recorded as ours, belong to the Administrators, and can be changed by
// them and LocalSystem alone. Where a folder in either place is not the recorded one, new folders take the place, and
// only the records of the recorded data folder come along; whatever lay there is set aside as it is, and never read.
// The caller holds the install lock.
Result<ClaimedFolders> claim_service_directory(const Path& folder);

// The same for a mode that has work to do even without the folder. When the claim fails, this process keeps off it.
ClaimedFolders claim_or_keep_off_service_directory();

// Makes the Administrators the owner of everything in a claimed folder.
Result<> claim_service_files(const Path& folder);

}  // namespace setup
