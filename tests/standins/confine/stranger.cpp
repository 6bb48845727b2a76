// Wine knows one account only. To the program that has this DLL loaded, every other process belongs to a second one.
#include <windows.h>

#include <string_view>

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

template <class T>
T* in_program(ULONGLONG offset) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(GetModuleHandleW(nullptr)) + offset);
}

template <class Function>
void redirect_import(std::string_view name, Function* replacement) {
  const auto* headers = in_program<IMAGE_NT_HEADERS>(in_program<IMAGE_DOS_HEADER>(0)->e_lfanew);
  const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (const auto* dll = in_program<IMAGE_IMPORT_DESCRIPTOR>(imports); dll->Name; ++dll) {
    auto* slot = in_program<Function*>(dll->FirstThunk);
    for (const auto* entry = in_program<ULONGLONG>(dll->OriginalFirstThunk); *entry; ++entry, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(*entry) || in_program<IMAGE_IMPORT_BY_NAME>(*entry)->Name != name) continue;
      DWORD protection;
      VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
      *slot = replacement;
    }
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    redirect_import("OpenProcessToken", open_process_token);
    redirect_import("GetTokenInformation", get_token_information);
  }
  return TRUE;
}
