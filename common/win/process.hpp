// Looking at processes that run. To start one, see "spawn.hpp".
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace win {

Result<Handle> open_process(std::uint32_t pid, DWORD access = PROCESS_QUERY_LIMITED_INFORMATION);

// STILL_ACTIVE while the process runs.
Result<std::uint32_t> process_exit_code(HANDLE process);
// As a FILETIME. Together with the process ID it names one process for good.
Result<std::uint64_t> process_creation_time(HANDLE process);

// The image's Win32 path, as the system tells it.
Result<Path> query_image_path(HANDLE process);
// The same, also for an image on a volume for which the system has no Win32 name ready.
Result<Path> process_image_path(HANDLE process);
// The Win32 path of a path such as "\Device\HarddiskVolume7\a.exe".
std::optional<Path> native_to_win32_path(const std::wstring& native);

struct ProcessEntry {
  std::uint32_t pid;
  std::uint32_t parent_pid;
  std::string exe_name;  // empty when the system gives no well-formed one
};

Result<std::vector<ProcessEntry>> list_processes();

// Leaves a copy of the handle in another process, opened with PROCESS_DUP_HANDLE, where it stays open until that
// process ends.
Result<> leave_handle_in(HANDLE process, HANDLE handle);

}  // namespace win
