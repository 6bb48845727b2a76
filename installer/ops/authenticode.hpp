// Whether a program carries a signature that Windows trusts, and whose it is.
#pragma once

#include <windows.h>

#include <string_view>

#include "common/win/path.hpp"

namespace ops {

// With `file`, the program's file held open, Windows reads that file and not whatever bears the path meanwhile.
Result<> verify_authenticode(const win::Path& program, HANDLE file = nullptr);
// The signer has to bear the whole of that name, in any letter case.
Result<> verify_authenticode(const win::Path& program, std::string_view publisher);

}  // namespace ops
