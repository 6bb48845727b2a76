// The system's failures as values. Their text is always "<the system's message> (os error <code>)".
#pragma once

#include <windows.h>

#include "common/base/result.hpp"

namespace win {

Error os_error(DWORD code);
Error last_error();

// For a call that answers true or sets the last error: `TRY(check(FlushFileBuffers(file)).context("..."))`.
Result<> check(bool succeeded);
// For a call that returns its error code.
Result<> check_status(DWORD status);

// No such file, path, drive, network path or share.
bool is_not_found(const Error& error);
// What a file answers while another program, often a scanner, holds it.
bool is_locked(const Error& error);

}  // namespace win
