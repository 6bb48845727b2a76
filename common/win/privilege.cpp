#include "common/win/privilege.hpp"

namespace win {
namespace {

// The call also succeeds for a privilege that is not held; only the last error tells.
bool enable(HANDLE token, const wchar_t* name) {
  TOKEN_PRIVILEGES wanted{.PrivilegeCount = 1, .Privileges = {{.Attributes = SE_PRIVILEGE_ENABLED}}};
  return LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid) &&
         AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) && GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

}  // namespace

ScopedPrivilege::ScopedPrivilege(std::initializer_list<const wchar_t*> names) {
  Handle process;
  Handle copy;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, process.put()) ||
      !DuplicateTokenEx(process.get(), TOKEN_ADJUST_PRIVILEGES | TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr,
                        SecurityImpersonation, TokenImpersonation, copy.put())) {
    return;
  }
  bool all = true;
  for (const wchar_t* name : names) all = enable(copy.get(), name) && all;
  // Opened as the process, since a client's token that the thread impersonates may not let the thread itself open it.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, previous_.put()) &&
      GetLastError() != ERROR_NO_TOKEN) {
    return;
  }
  switched_ = SetThreadToken(nullptr, copy.get());
  enabled_ = switched_ && all;
}

ScopedPrivilege::~ScopedPrivilege() {
  if (switched_) SetThreadToken(nullptr, previous_.get());
}

}  // namespace win
