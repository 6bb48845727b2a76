#include "common/win/error.hpp"

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"

namespace win {

Error os_error(DWORD code) {
  wchar_t units[1024];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      units, std::size(units), nullptr);
  const std::string message = length > 0 ? base::to_utf8({units, length}) : "Unknown error";
  return {fmt::format("{} (os error {})", base::trim_end(message), static_cast<std::int32_t>(code)), code};
}

Error last_error() {
  return os_error(GetLastError());
}

Result<> check(bool succeeded) {
  if (!succeeded) return fail(last_error());
  return {};
}

Result<> check_status(DWORD status) {
  if (status != ERROR_SUCCESS) return fail(os_error(status));
  return {};
}

bool is_not_found(const Error& error) {
  switch (error.code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return true;
    default: return false;
  }
}

bool is_locked(const Error& error) {
  return error.code == ERROR_ACCESS_DENIED || error.code == ERROR_SHARING_VIOLATION ||
         error.code == ERROR_LOCK_VIOLATION;
}

Result<> unless_missing(Result<> step) {
  if (!step && is_not_found(step.error())) return {};
  return step;
}

}  // namespace win
