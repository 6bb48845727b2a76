// A program cannot delete its own file, so it leaves that to a command interpreter that outlives it.
#pragma once

#include <string_view>

#include "installer/ops/installation.hpp"

namespace ops {

// Begins the name of the folder of the uninstaller's temporary copy.
inline constexpr std::string_view worker_folder_prefix = "qw-uninst";

// Has that copy and its folder deleted shortly after this process ends. In any other process it does nothing.
void schedule_temp_self_delete();

// Moves the folder's running uninstaller aside, to be deleted once it has ended, and the folder with it if empty.
bool retire_uninstaller(const Installation& target);

}  // namespace ops
