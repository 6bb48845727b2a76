#include "common/win/token.hpp"

#include <sddl.h>

#include "common/base/unicode.hpp"

namespace win {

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

}  // namespace win
