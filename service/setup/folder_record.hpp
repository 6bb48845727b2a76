// Which folders are the service's: the product folder and the data folder that an install made, known by the identity
// that they had when it made them (the volume and the file's index there, which a rename keeps). They lie where any
// user may create folders, and a folder that is taken over reads back as ours by its owner, so neither a name nor an
// owner shows that a folder is ours. The record lies in a key that only administrators may change.
#pragma once

#include <optional>
#include <vector>

#include "common/win/file.hpp"

namespace setup {

struct RecordedFolders {
  win::FileIdentity product_dir;
  win::FileIdentity data_dir;
  bool operator==(const RecordedFolders&) const = default;
};

struct FolderRecord {
  // No key at all: an installation from before its folders were recorded, or none ever.
  bool kept_before = false;
  std::optional<RecordedFolders> folders;
};

Result<FolderRecord> read_folder_record();
Result<> record_folders(const RecordedFolders& folders);
// The key stays, so that a folder found later is never taken for one of an installation from before.
Result<> forget_folders();

// Folders of ours that no longer serve: new ones that a renewal made and, killed, never put in place, and those that a
// renewal replaced, once their records were carried. Each goes when a later claim finds it beside the place.
Result<std::vector<RecordedFolders>> read_retired_folders();
Result<> record_retired_folders(const std::vector<RecordedFolders>& retired);

// The name of the new product folder that a renewal is about to make beside the place, written before the folder
// exists: no user can know it, or read it here, so a folder of that name is the one that a killed renewal left.
Result<std::optional<std::string>> read_renewal_name();
Result<> record_renewal_name(std::string_view name);
Result<> forget_renewal_name();

Result<RecordedFolders> identities_of(HANDLE product_dir, HANDLE data_dir);
// A folder that does not say what it is may be ours, so it fails whatever asked, in these words.
Result<win::FileIdentity> identity_of(HANDLE folder, const win::Path& place);

// The start type that the service had before a renewal kept it from starting, for as long as it is kept so. Nothing
// when no renewal of ours holds it back.
Result<std::optional<DWORD>> read_held_start_type();
Result<> record_held_start_type(DWORD start_type);
Result<> forget_held_start_type();

}  // namespace setup
