// The "Path" variable that the registry holds for a user or for the machine.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/registry.hpp"

namespace win {

// Without white space and then without double quotes at either end.
std::string_view trim_quotes(std::string_view text);
// Two entries name the same folder when their keys are equal.
std::string path_entry_key(std::string_view entry);

// Entries that are not touched, empty ones included, stay as they were written.
class PathVariable {
 public:
  explicit PathVariable(std::string_view text);

  bool contains(std::string_view folder) const;
  void append(std::string_view folder) { entries_.emplace_back(folder); }
  void drop(std::string_view folder);

  // Nothing when it has grown too long for a variable.
  std::optional<std::wstring> joined() const;

 private:
  std::vector<std::string> entries_;
};

// Under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, for reading and writing values.
Result<RegistryKey> open_environment_key(HKEY root);
// Tells running programs, above all the shell, to read the variables again.
void broadcast_environment_change();

}  // namespace win
