#include "common/win/elevation.hpp"

#include <shellapi.h>

#include "common/win/library.hpp"
#include "common/win/spawn.hpp"
#include "common/win/token.hpp"

namespace win {

bool is_elevated() {
  const auto token = open_process_token(GetCurrentProcess());
  return token && token_number(token->get(), TokenElevation).value_or(0) != 0;
}

Result<Handle> start_elevated(const Path& program, std::span<const std::wstring> arguments, int show_state) {
  std::wstring parameters;
  for (const std::wstring& argument : arguments) {
    parameters += (parameters.empty() ? L"" : L" ") + quote_argument(argument);
  }
  SHELLEXECUTEINFOW request{.cbSize = sizeof request,
                            .fMask = SEE_MASK_NOCLOSEPROCESS,
                            .lpVerb = L"runas",
                            .lpFile = program.c_str(),
                            .lpParameters = parameters.empty() ? nullptr : parameters.c_str(),
                            .nShow = show_state};
  TRY(check(LATE_IMPORT(shell32, ShellExecuteExW)(&request)));
  return Handle(request.hProcess);
}

}  // namespace win
