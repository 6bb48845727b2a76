#include "service/host/status.hpp"

namespace host {
namespace {

SERVICE_STATUS pending(DWORD state) {
  return {.dwCurrentState = state, .dwCheckPoint = 1, .dwWaitHint = 20'000};
}

SERVICE_STATUS to_report(Status status) {
  switch (status) {
    case Status::start_pending: return pending(SERVICE_START_PENDING);
    case Status::running:
      return {.dwCurrentState = SERVICE_RUNNING,
              .dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT};
    case Status::stop_pending: return pending(SERVICE_STOP_PENDING);
    case Status::stopped: return {.dwCurrentState = SERVICE_STOPPED};
    case Status::failed: break;
  }
  return {.dwCurrentState = SERVICE_STOPPED,
          .dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR,
          .dwServiceSpecificExitCode = 1};
}

}  // namespace

Result<> set_service_status(SERVICE_STATUS_HANDLE handle, Status status) {
  SERVICE_STATUS report = to_report(status);
  report.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  return check_control_call(SetServiceStatus(handle, &report))
      .context("не удалось обновить состояние Windows TUN service");
}

Result<> check_control_call(bool succeeded) {
  if (!succeeded) return fail("IO error in winapi call");
  return {};
}

}  // namespace host
