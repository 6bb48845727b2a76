#include "service/host/service_control.hpp"

#include "common/base/unicode.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/host/service.hpp"
#include "service/host/status.hpp"

namespace host {
namespace {

bool is_resume(DWORD power_event) {
  return power_event == PBT_APMRESUMEAUTOMATIC || power_event == PBT_APMRESUMESUSPEND ||
         power_event == PBT_APMRESUMECRITICAL;
}

DWORD WINAPI service_control_handler(DWORD control, DWORD event, void*, void* service) {
  switch (control) {
    case SERVICE_CONTROL_STOP: static_cast<Service*>(service)->request_stop(Service::Cause::stop); return NO_ERROR;
    // Once the stop is under way it accepts no control, so a shutdown that follows a preshutdown is not sent; one
    // that comes all the same, or after a refused stop, asks again for the one stop.
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
      static_cast<Service*>(service)->request_stop(Service::Cause::shutdown);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    case SERVICE_CONTROL_POWEREVENT: return is_resume(event) ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, wchar_t**) {
  static Service service;  // the handler may be called for as long as the dispatcher runs
  const std::wstring name = base::to_wide(foundation::service_name);
  const SERVICE_STATUS_HANDLE status = RegisterServiceCtrlHandlerExW(name.c_str(), service_control_handler, &service);
  auto outcome = check_control_call(status).context("не удалось зарегистрировать Windows TUN service");
  if (outcome) outcome = service.run_service(status);

  // The process may end at any moment after the last report, so the log comes first.
  if (!outcome) foundation::append_service_log("run_service exited with error: {}", outcome.error());
  if (status) set_service_status(status, outcome ? Status::stopped : Status::failed).ignore();
}

}  // namespace

Result<> run_service_dispatcher() {
  std::wstring name = base::to_wide(foundation::service_name);
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {}};
  return check_control_call(StartServiceCtrlDispatcherW(table));
}

}  // namespace host
