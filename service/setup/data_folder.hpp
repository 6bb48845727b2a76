// What may lie in the data folder, and who may read it.
#pragma once

#include <string_view>

#include "common/win/path.hpp"
#include "service/setup/access.hpp"

namespace setup {

using win::Path;

// A SAT installation kept this in the folder.
inline constexpr std::string_view sat_library_name = "wintun.dll";

// Windows looks for the service's imports beside it first, so no library may lie there.
Result<> refuse_planted_libraries(const Path& folder);

// Gives the folder and all in it their access lists. Anything but plain files and the SAT journal's folder is refused,
// and left for an administrator to look at.
Result<> protect_service_directory(const Path& folder, std::string_view owner_sid, const Readers& readers);

}  // namespace setup
