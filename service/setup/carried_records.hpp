// The records of ours that a renewed data folder carries over. They come from the folder that it replaces, or, where
// that holds none of ours, from the newest of the data folders set aside that still hold some: those of a renewal that
// could not put its new folder in the place of the old one, as a user may take the product folder's name while it is
// free. What is still to be undone of an older service's changes must not be lost with that run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/path.hpp"

namespace setup {

using win::Path;

struct Record {
  Path name;  // within the data folder
  std::string bytes;
  std::uint64_t written;  // when last, as the file system tells
};

using Records = std::vector<Record>;

// What `data_folder` holds of ours, where it is to be read, else what the newest data folder set aside beside its
// product folder holds. A record counts only as a plain file with one name that LocalSystem, the Administrators or this
// account owns, read through the handle of its folder, which is itself no link; a folder set aside counts only where
// its owner shows that it is ours, whatever its name: LocalSystem, the Administrators, or `claimed_owner`, what a
// folder of ours that this run has claimed reads back as its owner, since whatever that is, our claims give it.
Result<Records> records_to_carry(const Path& data_folder, bool read_current, std::string_view claimed_owner);

Result<> write_records(const Records& records, const Path& data_folder);

// Once a new data folder is in place, it holds all that is to be carried over: our records go from the folders set
// aside, so that no later renewal takes one up again after the service has done with it.
void forget_set_aside_records(const Path& data_folder, std::string_view claimed_owner);

}  // namespace setup
