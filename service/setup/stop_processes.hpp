// Ending the command-line client before its file is replaced.
#pragma once

#include "common/win/path.hpp"

namespace setup {

// Ends every process that runs exactly this file, and waits for each. That none runs is no failure.
Result<> stop_processes_by_path(const win::Path& program);

}  // namespace setup
