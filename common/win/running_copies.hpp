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

// What makes a process a copy: that it runs the program's file under any of its names, hard links included, or that
// it runs that file under the program's own name. Files are told apart by their identity on their volume, and neither
// side is a link followed at its name.
enum class CopyOf { file, path };

// Leaves out this process, programs of the same name elsewhere, and processes that cannot be looked at.
Result<std::vector<RunningCopy>> find_running_copies(const Path& program, CopyOf copy_of);

// With exit code 1. Fails with WAIT_TIMEOUT when the process is still there five seconds later.
Result<> terminate_and_wait(HANDLE process);

}  // namespace win
