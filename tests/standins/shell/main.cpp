// The shell of the session, which Wine lacks: its window is the desktop's shell window, through which an elevated
// installer finds the desktop's user and starts that user's programs as its children. Start it without administrator
// rights, as Windows starts the shell. It writes "ready" once its window is the shell's, and ends when its input does.
// For each line "children" on its input it writes a line for each process that it is the parent of, its executable's
// name and whether its token is "elevated" or "limited", and then an empty line.
//
// The declaration is written out here, as the compiler's headers lack it; user32 has had it since Windows NT 4.
#include "common/win/console.hpp"
#include "common/win/file.hpp"
#include "common/win/process.hpp"
#include "common/win/token.hpp"

extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

namespace {

Result<DWORD> elevation_of(std::uint32_t pid) {
  const win::Handle process = TRY(win::open_process(pid));
  const win::Handle token = TRY(win::open_process_token(process.get()));
  return win::token_number(token.get(), TokenElevation);
}

std::string token_of(std::uint32_t pid) {
  const auto elevated = elevation_of(pid);
  return !elevated ? "unknown" : *elevated ? "elevated" : "limited";
}

std::string children() {
  std::string lines;
  const std::vector<win::ProcessEntry> processes = win::list_processes().value();
  for (const auto& [pid, parent, name] : processes) {
    if (parent == GetCurrentProcessId()) lines += fmt::format("{} {}\n", name, token_of(pid));
  }
  return lines + '\n';
}

// Nothing at the end of the input.
std::optional<std::string> read_line() {
  std::string line;
  char unit;
  while (win::read_some(win::stream_handle(win::Stream::input), {&unit, 1}).value_or(0) == 1) {
    if (unit == '\n') return line;
    line += unit;
  }
  return std::nullopt;
}

}  // namespace

int wmain() {
  const HWND window = CreateWindowW(L"STATIC", L"shell", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!window || !SetShellWindow(window)) return 1;
  win::write_text(win::Stream::output, "ready\n").value();
  while (const auto line = read_line()) {
    if (*line == "children") win::write_text(win::Stream::output, children()).value();
  }
  return 0;
}
