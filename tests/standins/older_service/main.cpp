// An earlier release of the service, as far as an install can tell: it starts, recovers and stops on command.
// Its recovery is "C:\standins\older-service.cmd", if a test has written one.
#include "common/win/environment.hpp"
#include "common/win/spawn.hpp"
#include "tests/standins/controls.hpp"

namespace {

wchar_t service_name[] = L"QuenderwickTunService";

void report(SERVICE_STATUS_HANDLE handle, DWORD state) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP};
  SetServiceStatus(handle, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD, void*, void* stop) {
  if (control == SERVICE_CONTROL_STOP) SetEvent(stop);
  return NO_ERROR;
}

void recover() {
  const win::Path script = standin::control_dir() / "older-service.cmd";
  if (!win::metadata(script)) return;
  const auto shell = win::spawn({.program = *win::system_dir() / "cmd.exe", .arguments = {"/c", script.text()}});
  win::wait_for(shell->process.get(), win::forever);
}

void WINAPI service_main(DWORD, wchar_t**) {
  static const win::Event stop;
  const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(service_name, on_control, stop.get());
  report(handle, SERVICE_RUNNING);
  recover();
  win::wait_for(stop.get(), win::forever);
  report(handle, SERVICE_STOPPED);
}

}  // namespace

int wmain() {
  const SERVICE_TABLE_ENTRYW table[] = {{service_name, service_main}, {}};
  return !StartServiceCtrlDispatcherW(table);
}
