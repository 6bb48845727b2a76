// Windows' own version functions, forwarded to kernelbase.dll (see exports.def). The DLL is here for its start:
// user32.dll imports it, so that every program loads it first thing. The service loads the power stand-in only when it
// first needs it, but that stand-in also brings the redirects of the registry and of event tracing, which the tests
// need from the start: this loads it into the service, the one program that runs as a service and traces.
#include <windows.h>

#include "tests/standins/redirect.hpp"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  // A program that still imports the power stand-in has it loaded anyway, and loading it here would attach it early.
  const auto is_service = [] {
    return program_imports("StartServiceCtrlDispatcherW") && program_imports("StartTraceW");
  };
  if (reason == DLL_PROCESS_ATTACH && is_service() && !GetModuleHandleW(L"powrprof.dll")) {
    LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return TRUE;
}
