// Administrator rights: having them, and asking the user for them.
#pragma once

#include <windows.h>

#include <span>
#include <string>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace win {

// False also when the process's token cannot be read.
bool is_elevated();

// Through the elevation prompt, which fails with ERROR_CANCELLED when it is declined. The shell does not always hand
// back the process that it has started: the handle is then empty.
Result<Handle> start_elevated(const Path& program, std::span<const std::wstring> arguments, int show_state);

}  // namespace win
