// Wine knows one account only. To the program that has this DLL loaded, every other process belongs to a second one.
#include <windows.h>

#include "tests/standins/redirect.hpp"

namespace {

thread_local bool last_token_is_foreign = false;

BOOL WINAPI open_process_token(HANDLE process, DWORD access, HANDLE* token) {
  last_token_is_foreign = GetProcessId(process) != GetCurrentProcessId();
  return OpenProcessToken(process, access, token);
}

BOOL WINAPI get_token_information(HANDLE token, TOKEN_INFORMATION_CLASS what, void* out, DWORD size, DWORD* needed) {
  if (!GetTokenInformation(token, what, out, size, needed)) return FALSE;
  if (what == TokenUser && last_token_is_foreign) {
    const PSID user = static_cast<TOKEN_USER*>(out)->User.Sid;
    ++*GetSidSubAuthority(user, *GetSidSubAuthorityCount(user) - 1);
  }
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    redirect_import("OpenProcessToken", open_process_token);
    redirect_import("GetTokenInformation", get_token_information);
  }
  return TRUE;
}
