// Files that a client names are opened with that client's own rights, so the service reads nothing that it could not.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

#include "common/win/handle.hpp"

namespace client {

// Runs `step` with the rights of the client at the other end of `pipe`, and then goes on with the service's own.
Result<> as_client(HANDLE pipe, const std::function<Result<>()>& step);

// Opens a local file that is neither a folder nor a link, for reading. `label` names it in messages. The first opens it
// within `as_client`, the second is for a step that already runs there.
Result<win::Handle> open_client_file_impersonated(HANDLE pipe, std::string_view path, std::string_view label);
Result<win::Handle> open_client_file(std::string_view path, std::string_view label);

}  // namespace client
