// Runs a program in surroundings that a test cannot arrange from outside Wine, and passes its exit code on.
//
//   confine.exe wait PROGRAM ARGUMENT...        as it is: its exit code is then the one that Windows reports
//   confine.exe job PROGRAM ARGUMENT...         in a job that it may not leave, as some browsers run their hosts
//   confine.exe unelevated PROGRAM ARGUMENT...  without administrator rights
//   confine.exe load=DLL PROGRAM ARGUMENT...    with that DLL loaded before the program begins
//   confine.exe hold=FILE PROGRAM ARGUMENT...   while that file can be read, but neither changed nor replaced
#include <windows.h>

#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/library.hpp"
#include "common/win/process.hpp"
#include "common/win/spawn.hpp"
#include "common/win/token.hpp"

namespace {

Result<> load_into(const PROCESS_INFORMATION& child, const std::wstring& dll) {
  const std::size_t size = (dll.size() + 1) * sizeof(wchar_t);
  void* path = VirtualAllocEx(child.hProcess, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  TRY(win::check(path && WriteProcessMemory(child.hProcess, path, dll.c_str(), size, nullptr)));
  const auto load = win::system_function<void WINAPI(ULONG_PTR)>(L"kernel32.dll", "LoadLibraryW");
  return win::check(QueueUserAPC(load, child.hThread, reinterpret_cast<ULONG_PTR>(path)));
}

// Under Wine every process starts elevated, but its token is linked to a limited one, as on Windows.
Result<win::Handle> limited_token() {
  const win::Handle own = TRY(win::open_process_token(GetCurrentProcess()));
  win::Handle limited;
  DWORD size = 0;
  TRY(win::check(GetTokenInformation(own.get(), TokenLinkedToken, limited.put(), sizeof(TOKEN_LINKED_TOKEN), &size)));
  return limited;
}

Result<std::uint32_t> run(const std::wstring& confinement, std::span<const std::wstring> command) {
  std::wstring line;
  for (const std::wstring& word : command) line += win::quote_argument(word) + L' ';
  win::Handle token;
  if (confinement == L"unelevated") token = TRY(limited_token());
  STARTUPINFOW startup{.cb = sizeof startup};
  PROCESS_INFORMATION child;
  TRY(win::check(CreateProcessAsUserW(token.get(), nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                      nullptr, nullptr, &startup, &child)));

  const win::Handle job = TRY(win::create_kill_on_close_job());
  const std::wstring path = confinement.substr(confinement.find(L'=') + 1);
  win::Handle held;
  if (confinement == L"job") TRY(win::check(AssignProcessToJobObject(job.get(), child.hProcess)));
  if (confinement.starts_with(L"load=")) TRY(load_into(child, path));
  if (confinement.starts_with(L"hold=")) held = TRY(win::open_file(win::Path(path), {.share = FILE_SHARE_READ}));
  ResumeThread(child.hThread);
  win::wait_for(child.hProcess, win::forever);
  return win::process_exit_code(child.hProcess);
}

}  // namespace

int wmain() {
  const auto arguments = win::arguments();
  return static_cast<int>(run(arguments.at(0), std::span(arguments).subspan(1)).value_or(255));
}
