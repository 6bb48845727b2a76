#include "service/host/status.hpp"

namespace host {
namespace {

// Preshutdown comes before Windows begins to end processes, and gives the stop time to lift the barrier.
constexpr DWORD accepted_while_running =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_PRESHUTDOWN;

SERVICE_STATUS pending(DWORD state, DWORD checkpoint = 1) {
  return {.dwCurrentState = state, .dwCheckPoint = checkpoint, .dwWaitHint = 20'000};
}

SERVICE_STATUS to_report(Status status) {
  switch (status) {
    case Status::start_pending: return pending(SERVICE_START_PENDING);
    case Status::running: return {.dwCurrentState = SERVICE_RUNNING, .dwControlsAccepted = accepted_while_running};
    case Status::stopped: return {.dwCurrentState = SERVICE_STOPPED};
    case Status::failed: break;
  }
  return {.dwCurrentState = SERVICE_STOPPED,
          .dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR,
          .dwServiceSpecificExitCode = 1};
}

Result<> send(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS report) {
  report.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  return check_control_call(SetServiceStatus(handle, &report))
      .context("не удалось обновить состояние Windows TUN service");
}

}  // namespace

Result<> set_service_status(SERVICE_STATUS_HANDLE handle, Status status) {
  return send(handle, to_report(status));
}

void StopProgress::report() {
  send(handle_, pending(SERVICE_STOP_PENDING, ++checkpoint_)).ignore();
}

Result<> check_control_call(bool succeeded) {
  if (!succeeded) return fail("IO error in winapi call");
  return {};
}

}  // namespace host
