// A folder cannot be renamed while a process holds a file in it open without sharing its deletion, and nothing goes
// around that. What can be done is to name the process, so that an administrator may end it.
#pragma once

#include <span>
#include <string>

#include "common/win/file_holders.hpp"
#include "common/win/path.hpp"

namespace setup {

// "; …: name (PID n), …", or nothing when no holder is known.
std::string describe_holders(std::span<const win::FileHolder> holders);

// The failure to rename `folder`, with the processes that hold files in it where the system can tell.
Error with_holders(Error failure, const win::Path& folder);

}  // namespace setup
