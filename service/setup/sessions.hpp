// Whether someone is using the service, and who, judged from its files alone. They may be of any release, so only the
// keys that name processes and accounts are read.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/result.hpp"

namespace setup {

enum class Purpose : std::uint8_t {
  install,    // is refused by another account's session only
  uninstall,  // is refused by any session
};

// A file that cannot be read refuses too. `sid` is the account on whose behalf the work is to be done.
Result<> check_sessions_idle(std::string_view sid, Purpose purpose);

// False only when the process is gone for certain.
bool process_may_live(std::uint32_t pid, std::uint64_t started_at);

}  // namespace setup
