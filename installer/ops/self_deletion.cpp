#include "installer/ops/self_deletion.hpp"

#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/processes.hpp"

namespace ops {
namespace {

// Paths reach a script in variables only: within its text, a "%" or "&" of theirs would be taken for syntax.
// Three pings take two seconds.
constexpr std::string_view delete_worker_script =
    R"(@"%SystemRoot%\System32\ping.exe" 127.0.0.1 -n 3 >NUL)"
    R"( & del /F /Q "%QW_RETIRED_EXE%" >NUL 2>&1 & rmdir "%QW_RETIRED_DIR%" >NUL 2>&1)";

// Tries once a second for half a minute. A folder that is not empty survives "rmdir". The loop's variable is replaced
// after the paths have been filled in, so its name is one that no path can hold.
constexpr std::string_view retire_script =
    R"(for /L %? in (1,1,30) do (if exist "%QW_RETIRED_EXE%" "%SystemRoot%\System32\ping.exe" -n 2 127.0.0.1 >NUL)"
    R"( & del /F /Q "%QW_RETIRED_EXE%" >NUL 2>&1)"
    R"( & rmdir "%QW_RETIRED_DIR%" >NUL 2>&1 & rmdir "%QW_INSTALL_DIR%" >NUL 2>&1 ))";

Result<> start_script(std::string_view script, const Path& retired, const Path& install_dir = {}) {
  const Path shell = TRY(system_program("cmd.exe"));
  TRY(win::spawn({.program = shell,
                  .arguments = {"/D", "/V:OFF", "/C"},
                  .raw_arguments = std::string(script),
                  .working_folder = win::temp_dir(),
                  .variables = {{"QW_RETIRED_EXE", retired.text()},
                                {"QW_RETIRED_DIR", retired.parent().text()},
                                {"QW_INSTALL_DIR", install_dir.text()}}}));
  return {};
}

}  // namespace

void schedule_temp_self_delete() {
  const auto exe = win::current_exe();
  if (!exe || !exe->parent().name().starts_with(fmt::format("{}-", worker_folder_prefix))) return;
  if (start_script(delete_worker_script, *exe)) return;
  // Never both: once the script has freed the folder's name, any user can put a junction there for the restart.
  delete_at_restart(*exe);
  delete_at_restart(exe->parent());
}

bool retire_uninstaller(const Path& dir) {
  const auto folder = make_unique_temp_dir(dir, ".qw-uninstall");
  if (!folder) return false;
  const Path retired = *folder / uninstall_program;
  if (win::move_file(dir / uninstall_program, retired)) {
    if (start_script(retire_script, retired, dir)) return true;
    win::move_file(retired, dir / uninstall_program).ignore();
  }
  win::remove_empty_directory(*folder).ignore();
  return false;
}

}  // namespace ops
