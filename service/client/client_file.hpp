// Files that a client names are opened with that client's own rights, so the service reads nothing that it could not.
#pragma once

#include <windows.h>

#include <string_view>

#include "common/win/handle.hpp"

namespace client {

// Opens a local file that is neither a folder nor a link, for reading. `label` names it in messages.
Result<win::Handle> open_client_file_impersonated(HANDLE pipe, std::string_view path, std::string_view label);

}  // namespace client
