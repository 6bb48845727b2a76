#include "common/win/privilege.hpp"

namespace win {

ScopedPrivilege::ScopedPrivilege(const wchar_t* name) {
  TOKEN_PRIVILEGES wanted{.PrivilegeCount = 1, .Privileges = {{.Attributes = SE_PRIVILEGE_ENABLED}}};
  DWORD size = 0;
  // The call also succeeds for a privilege that is not held; only the last error tells.
  enabled_ = OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.put()) &&
             LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid) &&
             AdjustTokenPrivileges(token_.get(), FALSE, &wanted, sizeof previous_, &previous_, &size) &&
             GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

ScopedPrivilege::~ScopedPrivilege() {
  if (previous_.PrivilegeCount > 0) AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
}

}  // namespace win
