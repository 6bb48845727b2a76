#include "installer/ops/self_deletion.hpp"

#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/process.hpp"
#include "common/win/running_copies.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/processes.hpp"

namespace ops {
namespace {

// Paths reach a script in variables only: within its text, a "%" or "&" of theirs would be taken for syntax. A script
// waits by reading its input to the end. The other end of that pipe is open only in the processes that run the file,
// so the input ends once the last of them has ended, however long that takes. Windows may still be unmapping the file
// of a process that has just ended, or a scanner may have it open, so the deletion is tried once a second for half a
// minute more; a ping of the local host waits that second, by the path that the program hands in. The loop's variable
// is replaced after the paths have been filled in, so its name is one that no path can hold. A folder that is not
// empty survives "rmdir". Nothing is started by a name that the environment could lead elsewhere.
constexpr std::string_view delete_retired_script =
    R"(set /p QW_ENDED= & for /L %? in (1,1,30) do (if exist "%QW_RETIRED_EXE%" del /F /Q "%QW_RETIRED_EXE%" >NUL 2>&1)"
    R"( & if exist "%QW_RETIRED_EXE%" "%QW_PING_EXE%" -n 2 127.0.0.1 >NUL))"
    R"( & rmdir "%QW_RETIRED_DIR%" >NUL 2>&1)";

std::string retire_script() {
  return fmt::format(R"({} & rmdir "%QW_INSTALL_DIR%" >NUL 2>&1)", delete_retired_script);
}

// The input's other end stays in this process, which the script so waits for too, and in `runners`.
Result<> start_script(std::string_view script, const Path& retired, const std::vector<win::RunningCopy>& runners = {},
                      const Path& install_dir = {}) {
  const Path shell = TRY(system_program("cmd.exe"));
  const Path ping = TRY(system_program("ping.exe"));
  win::AnonymousPipe until_ended = TRY(win::create_anonymous_pipe());
  for (const win::RunningCopy& runner : runners) {
    const win::Handle process = TRY(win::open_process(runner.pid, PROCESS_DUP_HANDLE));
    TRY(win::leave_handle_in(process.get(), until_ended.write.get()));
  }
  TRY(win::spawn({.program = shell,
                  .arguments = {"/D", "/V:OFF", "/C"},
                  .raw_arguments = std::string(script),
                  .working_folder = shell.parent(),
                  .variables = {{"QW_RETIRED_EXE", retired.text()},
                                {"QW_RETIRED_DIR", retired.parent().text()},
                                {"QW_INSTALL_DIR", install_dir.text()},
                                {"QW_PING_EXE", ping.text()}},
                  .input = until_ended.read.get()}));
  until_ended.write.disown();  // closed by the end of this process
  return {};
}

// Should every attempt of the script fail, the restart takes what it leaves, by path: only where nobody but
// administrators can put a link on the way. The script deletes the same names as a rule, and the restart then finds
// nothing to delete, so the removal asks for none.
void mark_retired_for_restart(const Installation& target, const Path& retired) {
  if (!is_administrators_folder(target)) return;
  delete_at_restart(retired);
  delete_at_restart(retired.parent());
}

}  // namespace

void schedule_temp_self_delete() {
  const auto exe = win::current_exe();
  if (!exe || !exe->parent().name().starts_with(fmt::format("{}-", worker_folder_prefix))) return;
  if (start_script(delete_retired_script, *exe)) return;
  // Never both: once the script has freed the folder's name, any user can put a junction there for the restart.
  delete_at_restart(*exe);
  delete_at_restart(exe->parent());
}

// The uninstaller in use is, as a rule, the one that handed the removal to this copy and waits for it.
bool retire_uninstaller(const Installation& target) {
  const Path& dir = target.dir;
  const auto folder = make_unique_temp_dir(dir, ".qw-uninstall");
  if (!folder) return false;
  const Path retired = *folder / uninstall_program;
  // Found by its first name, under which the system knows the processes that run it.
  const auto runners = win::find_running_copies(dir / uninstall_program, win::CopyOf::file);
  if (runners && win::move_file(dir / uninstall_program, retired)) {
    if (start_script(retire_script(), retired, *runners, dir)) {
      mark_retired_for_restart(target, retired);
      return true;
    }
    win::move_file(retired, dir / uninstall_program).ignore();
  }
  win::remove_empty_directory(*folder).ignore();
  return false;
}

}  // namespace ops
