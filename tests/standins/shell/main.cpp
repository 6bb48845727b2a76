// The shell of the session, which Wine lacks: its window is the desktop's shell window, through which an elevated
// installer finds the desktop's user and starts that user's programs as its children. Start it without administrator
// rights, as Windows starts the shell. It writes "ready" once its window is the shell's, and ends when its input does.
//
// The declaration is written out here, as the compiler's headers lack it; user32 has had it since Windows NT 4.
#include "common/win/console.hpp"
#include "common/win/file.hpp"

extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

int wmain() {
  const HWND window = CreateWindowW(L"STATIC", L"shell", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!window || !SetShellWindow(window)) return 1;
  win::write_text(win::Stream::output, "ready\n").value();
  win::read_up_to(win::stream_handle(win::Stream::input), SIZE_MAX).ignore();
  return 0;
}
