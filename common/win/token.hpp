// What a process's access token says about it.
#pragma once

#include <windows.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/handle.hpp"

namespace win {

Result<Handle> open_process_token(HANDLE process, DWORD access = TOKEN_QUERY);

// A fact that is one number, such as TokenElevation or TokenIsAppContainer.
Result<DWORD> token_number(HANDLE token, TOKEN_INFORMATION_CLASS what);

// A fact that begins with a SID: TokenUser or TokenIntegrityLevel.
class TokenSid {
 public:
  // Fails with ERROR_NO_DATA when the token has no such fact.
  static Result<TokenSid> read(HANDLE token, TOKEN_INFORMATION_CLASS what);

  PSID get() const { return storage_[0].Sid; }

 private:
  std::unique_ptr<SID_AND_ATTRIBUTES[]> storage_;  // the first element points into the rest
};

Result<std::string> sid_text(PSID sid);
// The SID of the user that the process runs as.
Result<std::string> process_user_sid(HANDLE process);

// The names of the privileges that the token holds, enabled or not, such as "SeDebugPrivilege", in the token's order.
Result<std::vector<std::string>> privilege_names(HANDLE token);
// A primary token for a child: a copy of `token`, which needs TOKEN_DUPLICATE and TOKEN_QUERY, from which every
// privilege is deleted but those named in `kept`. A deleted privilege cannot be enabled again.
Result<Handle> token_keeping_only(HANDLE token, std::span<const std::string_view> kept);

}  // namespace win
