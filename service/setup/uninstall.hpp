// Removes the service and all that it left on the machine. It needs administrator rights.
#pragma once

#include <string>

#include "common/base/result.hpp"
#include "service/setup/exit_code.hpp"

namespace setup {

// Every step runs, whatever became of those before it. What failed goes to the install error files, and is also the
// result unless a restart is required: the caller must learn of that first.
Result<ExitCode> run_uninstall_cleanup();

// The same on behalf of one account, and refused while anyone uses the service.
Result<ExitCode> uninstall_if_idle(const std::wstring& sid);

}  // namespace setup
