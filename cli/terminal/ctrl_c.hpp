// Ctrl+C as an event. It is caught only while a listener lives; at other times, as when output is stuck, it ends the
// process in the usual way.
#pragma once

#include <windows.h>

namespace terminal {

class CtrlCListener {
 public:
  CtrlCListener();
  CtrlCListener(const CtrlCListener&) = delete;
  CtrlCListener& operator=(const CtrlCListener&) = delete;
  ~CtrlCListener();

  // Stays set once a listener has caught a press, so one that comes just as a wait ends stops the next.
  HANDLE pressed() const;
};

}  // namespace terminal
