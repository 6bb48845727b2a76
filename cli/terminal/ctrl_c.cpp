#include "cli/terminal/ctrl_c.hpp"

#include "common/win/handle.hpp"

namespace terminal {
namespace {

// A console handler is given no context of its own.
const win::Event& pressed_event() {
  static const win::Event event;
  return event;
}

BOOL WINAPI on_console_control(DWORD control) {
  if (control != CTRL_C_EVENT) return FALSE;
  pressed_event().set();
  return TRUE;
}

}  // namespace

CtrlCListener::CtrlCListener() {
  // A wait that could not be interrupted is not begun.
  if (!SetConsoleCtrlHandler(on_console_control, TRUE)) pressed_event().set();
}

CtrlCListener::~CtrlCListener() {
  SetConsoleCtrlHandler(on_console_control, FALSE);
}

HANDLE CtrlCListener::pressed() const {
  return pressed_event().get();
}

}  // namespace terminal
