#include "common/win/running_copies.hpp"

#include <array>

#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/process.hpp"

namespace win {
namespace {

// The entry itself, never what a link at its name leads to.
Result<Handle> open_as_itself(const Path& file) {
  return open_file(file, {.access = FILE_READ_ATTRIBUTES, .flags = the_entry_itself});
}

// The program, held for as long as the search lasts, so that the file that the copies are compared with stays one.
struct Program {
  Handle file;
  FileIdentity identity;
  std::string path_key;

  bool is_run_by(const Path& image, CopyOf copy_of) const {
    const auto held = open_as_itself(image);
    const auto run = held ? file_identity(held->get()) : fail(held.error());
    return run && *run == identity && (copy_of == CopyOf::file || normalize_path_key(image) == path_key);
  }
};

bool runs(const Result<Handle>& process, const Program& program, CopyOf copy_of) {
  if (!process) return false;
  const auto image = query_image_path(process->get());
  return image && program.is_run_by(*image, copy_of);
}

}  // namespace

Result<std::vector<RunningCopy>> find_running_copies(const Path& program, CopyOf copy_of) {
  std::vector<RunningCopy> copies;
  const std::string name = base::to_lower(program.name());
  if (name.empty()) return copies;
  auto file = open_as_itself(program);
  if (!file && is_not_found(file.error())) return copies;  // nothing can be shown to run it
  Program held{TRY(std::move(file)), {}, {}};
  held.identity = TRY(file_identity(held.file.get()));
  held.path_key = normalize_path_key(TRY(final_path(held.file.get())));
  for (const ProcessEntry& entry : TRY(list_processes())) {
    if (entry.pid == 0 || entry.pid == GetCurrentProcessId() || base::to_lower(entry.exe_name) != name) continue;
    auto process = open_process(entry.pid, SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (process ? runs(process, held, copy_of) : runs(open_process(entry.pid), held, copy_of)) {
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
