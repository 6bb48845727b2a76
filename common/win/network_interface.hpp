// Network interfaces by their names.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/result.hpp"

namespace win {

// The alias is the name that the user sees, such as "Ethernet".
Result<std::uint64_t> interface_luid(std::string_view alias);

}  // namespace win
