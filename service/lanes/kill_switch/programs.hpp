// Lists of programs that a client names. The service runs as LocalSystem, so it touches none that is not local.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/win/path_key.hpp"

namespace kill_switch {

using win::Path;
using win::same_path;
using Programs = std::vector<Path>;

// Neither touches a file.
bool lists_program(const Programs& programs, const Path& program);
bool same_program_list(const Programs& a, const Programs& b);

// In order, each program once.
Programs distinct_programs(std::span<const std::string> paths);

// Without whatever is not an executable file on a local drive.
Programs executable_files(Programs programs);

}  // namespace kill_switch
