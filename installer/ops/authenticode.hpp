// Whether a program carries a signature that Windows trusts, and whose it is.
#pragma once

#include <string_view>

#include "common/win/path.hpp"

namespace ops {

Result<> verify_authenticode(const win::Path& program);
// The signer has to bear the whole of that name, in any letter case.
Result<> verify_authenticode(const win::Path& program, std::string_view publisher);

}  // namespace ops
