#include "common/win/running_copies.hpp"

#include <array>

#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/process.hpp"

namespace win {
namespace {

Result<FileIdentity> file_identity(const Path& path) {
  return win::file_identity(TRY(open_file(path)).get());
}

bool same_file(const Path& a, const Path& b) {
  const auto first = file_identity(a);
  const auto second = file_identity(b);
  return first && second ? *first == *second : canonical_path_key(a) == canonical_path_key(b);
}

bool is_copy(const Path& image, const Path& program, CopyOf copy_of) {
  return copy_of == CopyOf::file ? same_file(image, program) : canonical_path_key(image) == canonical_path_key(program);
}

bool runs(const Result<Handle>& process, const Path& program, CopyOf copy_of) {
  if (!process) return false;
  const auto image = query_image_path(process->get());
  return image && is_copy(*image, program, copy_of);
}

}  // namespace

Result<std::vector<RunningCopy>> find_running_copies(const Path& program, CopyOf copy_of) {
  std::vector<RunningCopy> copies;
  const std::string name = base::to_lower(program.name());
  if (name.empty()) return copies;
  for (const ProcessEntry& entry : TRY(list_processes())) {
    if (entry.pid == 0 || entry.pid == GetCurrentProcessId() || base::to_lower(entry.exe_name) != name) continue;
    auto process = open_process(entry.pid, SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (process ? runs(process, program, copy_of) : runs(open_process(entry.pid), program, copy_of)) {
      copies.push_back({entry.pid, std::move(process)});
    }
  }
  return copies;
}

Result<> terminate_and_wait(HANDLE process) {
  if (wait_for(process, 0ms)) return {};
  // A process that is already on its way out refuses to be terminated.
  const auto terminated = check(TerminateProcess(process, 1));
  if (!terminated && terminated.error().code != ERROR_INVALID_PARAMETER &&
      process_exit_code(process).value_or(STILL_ACTIVE) == STILL_ACTIVE) {
    return terminated;
  }
  return check_status(wait_for(process, 5s) ? ERROR_SUCCESS : WAIT_TIMEOUT);
}

}  // namespace win
