// An uninstall that was started without administrator rights asks for them, and answers for its elevated child.
#pragma once

#include "common/base/result.hpp"
#include "service/setup/exit_code.hpp"

namespace setup {

// Waits two minutes at most, and then leaves the child running.
Result<ExitCode> relaunch_uninstall_elevated();

}  // namespace setup
