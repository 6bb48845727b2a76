// The command-line client's folder on PATH. A marker remembers the folder that was added, so that an entry which the
// user made is never removed.
#pragma once

#include <string>

#include "common/base/result.hpp"

namespace setup {

// As given on the command line: "add" or "remove", then "user" or "machine".
Result<> update_cli_path(const std::wstring& action, const std::wstring& scope, const std::wstring& folder);

}  // namespace setup
