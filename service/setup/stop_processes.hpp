// Ending the command-line client before its file is replaced.
#pragma once

#include "common/win/path.hpp"

namespace setup {

// Ends every process that runs the program at this path, and waits for each; the same file under a name in another
// folder is left alone. That none runs is no failure.
Result<> stop_processes_by_path(const win::Path& program);

}  // namespace setup
