#include "common/win/token.hpp"

#include <sddl.h>

#include <algorithm>

#include "common/base/unicode.hpp"

namespace win {
namespace {

Result<std::vector<LUID_AND_ATTRIBUTES>> privileges_of(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  // TOKEN_PRIVILEGES is a count followed by as many entries as the system has filled in.
  const auto storage = std::make_unique<LUID_AND_ATTRIBUTES[]>(size / sizeof(LUID_AND_ATTRIBUTES) + 1);
  TRY(check(GetTokenInformation(token, TokenPrivileges, storage.get(), size, &size)));
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(storage.get());
  return std::vector(privileges->Privileges, privileges->Privileges + privileges->PrivilegeCount);
}

Result<std::string> privilege_name(LUID luid) {
  std::wstring name(64, L'\0');
  for (;;) {
    DWORD length = static_cast<DWORD>(name.size());
    if (LookupPrivilegeNameW(nullptr, &luid, name.data(), &length)) {
      name.resize(length);
      return base::to_utf8(name);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return fail(os_error(GetLastError()));
    name.resize(length);
  }
}

}  // namespace

Result<Handle> open_process_token(HANDLE process, DWORD access) {
  Handle token;
  TRY(check(OpenProcessToken(process, access, token.put())));
  return token;
}

Result<DWORD> token_number(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD number = 0;
  DWORD size = 0;
  TRY(check(GetTokenInformation(token, what, &number, sizeof number, &size)));
  return number;
}

Result<TokenSid> TokenSid::read(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  if (size < sizeof(SID_AND_ATTRIBUTES)) return fail(os_error(ERROR_NO_DATA));
  TokenSid sid;
  sid.storage_ = std::make_unique<SID_AND_ATTRIBUTES[]>(size / sizeof(SID_AND_ATTRIBUTES) + 1);
  TRY(check(GetTokenInformation(token, what, sid.storage_.get(), size, &size)));
  return sid;
}

Result<std::string> sid_text(PSID sid) {
  LocalMemory<wchar_t> units;
  TRY(check(ConvertSidToStringSidW(sid, units.put())));
  return base::to_utf8(units ? units.get() : L"");
}

Result<std::string> process_user_sid(HANDLE process) {
  const Handle token = TRY(open_process_token(process));
  const TokenSid user = TRY(TokenSid::read(token.get(), TokenUser));
  return sid_text(user.get());
}

Result<std::vector<std::string>> privilege_names(HANDLE token) {
  std::vector<std::string> names;
  for (const LUID_AND_ATTRIBUTES& privilege : TRY(privileges_of(token))) {
    names.push_back(TRY(privilege_name(privilege.Luid)));
  }
  return names;
}

Result<Handle> token_keeping_only(HANDLE token, std::span<const std::string_view> kept) {
  std::vector<LUID_AND_ATTRIBUTES> deleted;
  for (const LUID_AND_ATTRIBUTES& privilege : TRY(privileges_of(token))) {
    const std::string name = TRY(privilege_name(privilege.Luid));
    if (std::ranges::find(kept, name) == kept.end()) deleted.push_back({privilege.Luid, 0});
  }
  Handle reduced;
  TRY(check(CreateRestrictedToken(token, 0, 0, nullptr, static_cast<DWORD>(deleted.size()), deleted.data(), 0, nullptr,
                                  reduced.put())));
  return reduced;
}

}  // namespace win
