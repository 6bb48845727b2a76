// Running other programs, and stopping those that run from the install folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/win/spawn.hpp"
#include "installer/ops/install_tree.hpp"
#include "installer/ops/installation.hpp"

namespace ops {

// Waits without a limit. The code is signed, as it is shown to people.
Result<std::int32_t> wait_for_exit(HANDLE process);
Result<std::int32_t> run_to_end(const win::Command& command);

// One of Windows' own, by its full path: a bare name would be looked for beside the installer first.
Result<Path> system_program(std::string_view name);

// Children inherit the working folder and look for DLLs in it, and a folder that is anyone's own cannot be removed.
// A double click makes it the downloads folder or the install folder. Relative paths lose their meaning with this.
void leave_working_folder();

// An elevated run starts a program from a folder that its user can change only where it bears a valid signature of the
// running installer's own publisher, and then a copy of the very file that it checked (see "staged_program.hpp"): that
// file stays open from before the check until it is copied, shared for reading only, so that nobody can write, rename
// or delete it in between. The handle is null where nothing needs checking. Fails for any other program, and for every
// program where the installer itself bears no signature. The file is opened through the held install folder, and never
// again by its path.
Result<win::Handle> check_program(const Installation& target, InstallTree& tree, const Path& program);

// What a step that was left out says about it.
using Warning = std::optional<std::string>;

// The application is asked to disconnect and to close before it is ended; the command-line program is just ended.
// Asking is left out where the command-line program may not be started.
Result<Warning> stop_installed_programs(const Installation& target);

}  // namespace ops
