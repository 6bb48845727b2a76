// Finding and ending the processes that run one program file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace win {

struct RunningCopy {
  std::uint32_t pid;
  Result<Handle> process;  // good for waiting and terminating, or why this process has no right to that
};

// Leaves out this process, programs of the same name elsewhere, and processes that cannot be looked at.
Result<std::vector<RunningCopy>> find_running_copies(const Path& program);

// With exit code 1. Fails with WAIT_TIMEOUT when the process is still there five seconds later.
Result<> terminate_and_wait(HANDLE process);

}  // namespace win
