// Who may touch the service's files.
#pragma once

#include <windows.h>

#include <string_view>

#include "common/win/path.hpp"

namespace foundation {

using win::Path;

// Full control for LocalSystem and the Administrators, and nothing for anyone else.
inline constexpr std::string_view private_file_sddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Sets the access list of a file or folder, protected from inheritance. The owner stays.
Result<> apply_file_sddl(const Path& path, std::string_view sddl);

}  // namespace foundation
