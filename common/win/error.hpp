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

// For a look at something that need not exist: `TRY(if_found(link_metadata(path)))`.
template <class T>
Result<std::optional<T>> if_found(Result<T> look) {
  if (!look && !is_not_found(look.error())) return fail(std::move(look).error());
  return std::move(look).ok();
}

// For a step that is as good as done when its object is not there.
Result<> unless_missing(Result<> step);

}  // namespace win
