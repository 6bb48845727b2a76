// The records of ours that a renewed data folder carries over, from the recorded data folder alone: the one in the
// place that it replaces, or one that a renewal set aside and could not replace, as a user may take the product
// folder's name while it is free. What is still to be undone of an older service's changes must not be lost with that
// run, and nothing of a folder that is not ours may reach the new one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/win/file.hpp"
#include "common/win/held_folder.hpp"
#include "common/win/path.hpp"
#include "service/setup/folder_record.hpp"

namespace setup {

using win::Path;

struct Record {
  Path name;  // within the data folder
  std::string bytes;
  bool operator==(const Record&) const = default;
};

using Records = std::vector<Record>;

// The recorded data folder, held as itself, where it lies in the recorded product folder, in the place of
// `data_folder`'s parent or set aside beside that place. Nothing when neither is there, and a failure when one is there
// but cannot be opened for now.
Result<std::optional<win::HeldFolder>> find_recorded_data_folder(const Path& data_folder,
                                                                 const RecordedFolders& recorded);

// The product folder of that identity where it lies in `product_dir`'s place or set aside beside it, or only beside it.
Result<std::optional<Path>> find_product_folder(const Path& product_dir, const win::FileIdentity& identity,
                                                bool also_in_place);

// Each plain file with one name that is named as a record, read through the handle of its folder.
Result<Records> read_records(const win::HeldFolder& data_folder);

Result<> write_records(const Records& records, const Path& data_folder);

// Once a new data folder holds them, so that no later renewal takes one up again after the service has done with it.
Result<> forget_records(const win::HeldFolder& data_folder);

}  // namespace setup
