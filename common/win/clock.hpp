// The machine's own time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "common/base/clock.hpp"

namespace win {

base::Clock& system_clock();

// Since 1970-01-01 UTC; zero when the clock reads earlier.
base::Duration unix_time();
// The same to 100 ns; nothing when the clock reads earlier.
std::optional<std::chrono::nanoseconds> precise_unix_time();

constexpr std::uint64_t to_u64(FILETIME time) {
  return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

}  // namespace win
