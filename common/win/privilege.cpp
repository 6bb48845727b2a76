#include "common/win/privilege.hpp"

namespace win {
namespace {

// How many of this thread's whiles are open, each within the one before.
thread_local int open_whiles = 0;

// The call also succeeds for a privilege that is not held; only the last error tells.
bool enable(HANDLE token, const wchar_t* name) {
  TOKEN_PRIVILEGES wanted{.PrivilegeCount = 1, .Privileges = {{.Attributes = SE_PRIVILEGE_ENABLED}}};
  return LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid) &&
         AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) && GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

// The token that the copy is made of: the process's, or the one that an open while gave the thread.
bool open_source(Handle& token) {
  constexpr DWORD access = TOKEN_DUPLICATE | TOKEN_QUERY;
  if (open_whiles == 0) return OpenProcessToken(GetCurrentProcess(), access, token.put());
  return OpenThreadToken(GetCurrentThread(), access, TRUE, token.put());
}

}  // namespace

ScopedPrivilege::ScopedPrivilege(std::initializer_list<const wchar_t*> names) {
  Handle source;
  Handle copy;
  if (!open_source(source) || !DuplicateTokenEx(source.get(), TOKEN_ADJUST_PRIVILEGES | TOKEN_IMPERSONATE | TOKEN_QUERY,
                                                nullptr, SecurityImpersonation, TokenImpersonation, copy.put())) {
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
  if (switched_) ++open_whiles;
  enabled_ = switched_ && all;
}

ScopedPrivilege::~ScopedPrivilege() {
  if (!switched_) return;
  --open_whiles;
  // A thread left with these privileges, or as itself where it was to act as a client, must not go on.
  if (!SetThreadToken(nullptr, previous_.get())) TerminateProcess(GetCurrentProcess(), 1);
}

}  // namespace win
