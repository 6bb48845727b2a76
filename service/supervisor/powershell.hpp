// Waiting for Windows PowerShell, which `foundation::powershell_command` starts, and the limit on its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/clock.hpp"
#include "common/win/spawn.hpp"

namespace supervisor {

// Whether the arguments stay safely below the system's limit on a command line.
bool fits_command_line(const win::Command& command);

// The exit code, or nothing when the process had to be killed at the limit, which is measured on `clock`.
std::optional<std::uint32_t> wait_or_kill(const win::Child& child, base::Duration limit,
                                          base::Clock& clock = win::system_clock());

}  // namespace supervisor
