// A folder cannot be renamed while a process holds it, or a file in it, open without sharing its deletion, and nothing
// goes around that. What can be done is to name the process, so that an administrator may end it.
#pragma once

#include <span>
#include <string>

#include "common/win/file_holders.hpp"
#include "common/win/path.hpp"

namespace setup {

// "; …: name (PID n), …", or that none could be named, with `why` where the system said why.
std::string describe_holders(std::span<const win::FileHolder> holders, std::string_view why = {});

// The failure to rename or read `folder`, with the processes that hold the folder itself or a folder or file in it. The
// folder may be a user's, so it and each folder below it are listed through their handles, and no link is followed:
// what a link leads to does not lie in the folder.
Error with_holders(Error failure, const win::Path& folder);

}  // namespace setup
