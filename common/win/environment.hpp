// What the process is told about its surroundings: arguments, variables and the system's folders.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/win/path.hpp"

namespace win {

// The command line by the standard rules, without the program's name.
std::vector<std::wstring> arguments();
std::vector<std::string> utf8_arguments();
std::optional<std::wstring> environment_variable(const wchar_t* name);

// The variables that Windows gives a process of no user: the machine's own, with none of any account's.
Result<std::vector<std::wstring>> system_environment();
// The environment that Windows gives a new process of the token's user, from that user's profile and settings. The
// token needs TOKEN_QUERY, TOKEN_IMPERSONATE and TOKEN_DUPLICATE.
Result<std::vector<std::wstring>> user_environment(HANDLE token);

Result<Path> current_exe();
Result<Path> system_dir();
// The system's own, which no variable of the environment can change.
Result<Path> windows_dir();
Path temp_dir();
// As the system would read the path now: from the current folder, and without "." and "..". It need not exist.
Result<Path> full_path(const Path& path);
// Every short name of the path in its long form, as the system names what it opens. The path has to exist.
Result<Path> long_path(const Path& path);

// Takes a FOLDERID of <knownfolders.h>. A failure's code is the HRESULT.
Result<Path> known_folder(const GUID& id);

}  // namespace win
