// The profile folder that Windows records for an account. The account's own settings, its shell folders and variables
// in HKCU, can name any folder as one of its profile's; the machine's profile list only administrators may change.
#pragma once

#include "common/win/path.hpp"

namespace win {

// Of the user that this process runs as: the list's ProfileImagePath for that SID, with the system's variables alone
// expanded in it, never the user's.
Result<Path> recorded_profile_dir();

}  // namespace win
