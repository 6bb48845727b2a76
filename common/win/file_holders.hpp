// Which processes hold files open, as the Restart Manager sees them: what an administrator needs to know to end the
// process that keeps a file, or the folder that holds it, from being moved.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "common/win/path.hpp"

namespace win {

struct FileHolder {
  DWORD pid;
  std::string name;  // as the Restart Manager names the application
  bool operator==(const FileHolder&) const = default;
};

Result<std::vector<FileHolder>> processes_holding(std::span<const Path> files);

}  // namespace win
