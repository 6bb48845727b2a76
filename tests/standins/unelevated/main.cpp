// unelevated.exe PROGRAM [ARGUMENT...] runs a program without administrator rights and ends with its exit code.
// Under Wine every process starts elevated, but its token is linked to a limited one, as on Windows.
#include "common/win/environment.hpp"
#include "common/win/process.hpp"
#include "common/win/spawn.hpp"
#include "common/win/token.hpp"

namespace {

Result<std::uint32_t> run_with_limited_token(std::wstring command_line) {
  const win::Handle own = TRY(win::open_process_token(GetCurrentProcess()));
  win::Handle limited;
  DWORD size = 0;
  TRY(win::check(GetTokenInformation(own.get(), TokenLinkedToken, limited.put(), sizeof(TOKEN_LINKED_TOKEN), &size)));

  STARTUPINFOW startup{.cb = sizeof startup};
  PROCESS_INFORMATION created;
  TRY(win::check(CreateProcessAsUserW(limited.get(), nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &created)));
  const win::Handle process(created.hProcess);
  const win::Handle thread(created.hThread);
  win::wait_for(process.get(), win::forever);
  return win::process_exit_code(process.get());
}

}  // namespace

int wmain() {
  std::wstring command_line;
  for (const std::wstring& argument : win::arguments()) command_line += win::quote_argument(argument) + L' ';
  return run_with_limited_token(command_line).value();
}
