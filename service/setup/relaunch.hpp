// An uninstall that was started without administrator rights asks for them, and answers for its elevated child.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/result.hpp"
#include "service/setup/exit_code.hpp"

namespace setup {

// Waits two minutes at most, and then leaves the child running.
Result<ExitCode> relaunch_uninstall_elevated();

// What the elevated child's exit code, and the install error report that it left, make of this process.
Result<ExitCode> child_outcome(std::uint32_t code, const std::optional<std::string>& report);

}  // namespace setup
