#include "common/win/service.hpp"

#include <vector>

#include "common/base/unicode.hpp"

namespace win {
namespace {

using base::to_wide;

constexpr const wchar_t* no_dependencies = L"\0";

Result<RunState> to_run_state(DWORD state) {
  if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) return fail(os_error(ERROR_INVALID_DATA));
  return static_cast<RunState>(state);
}

std::wstring or_empty(const wchar_t* units) {
  return units ? units : L"";
}

}  // namespace

Result<ServiceStatus> Service::status() const {
  SERVICE_STATUS_PROCESS raw;
  DWORD size = 0;
  TRY(check(
      QueryServiceStatusEx(handle_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&raw), sizeof raw, &size)));
  const RunState state = TRY(to_run_state(raw.dwCurrentState));
  return ServiceStatus{.state = state,
                       .pid = raw.dwProcessId,
                       .checkpoint = raw.dwCheckPoint,
                       .wait_hint = base::Duration(raw.dwWaitHint),
                       .exit_code = raw.dwWin32ExitCode,
                       .specific_exit_code = raw.dwServiceSpecificExitCode};
}

Result<ServiceConfig> Service::config() const {
  // The documented maximum. The first element points into the rest.
  DWORD size = 8192;
  std::vector<QUERY_SERVICE_CONFIGW> storage(size / sizeof(QUERY_SERVICE_CONFIGW));
  TRY(check(QueryServiceConfigW(handle_.get(), storage.data(), size, &size)));
  const QUERY_SERVICE_CONFIGW& raw = storage.front();
  return ServiceConfig{.display_name = base::to_utf8(or_empty(raw.lpDisplayName)),
                       .type = raw.dwServiceType,
                       .start_type = raw.dwStartType,
                       .error_control = raw.dwErrorControl,
                       .command_line = or_empty(raw.lpBinaryPathName),
                       .account = base::to_utf8(or_empty(raw.lpServiceStartName))};
}

Result<> Service::start() const {
  return check(StartServiceW(handle_.get(), 0, nullptr));
}

Result<> Service::stop() const {
  SERVICE_STATUS raw{};
  TRY(check(ControlService(handle_.get(), SERVICE_CONTROL_STOP, &raw)));
  TRY(to_run_state(raw.dwCurrentState));
  return {};
}

Result<> Service::reconfigure(const ServiceConfig& config) const {
  return check(ChangeServiceConfigW(handle_.get(), config.type, config.start_type, config.error_control,
                                    config.command_line.c_str(), nullptr, nullptr, no_dependencies,
                                    to_wide(config.account).c_str(), nullptr, to_wide(config.display_name).c_str()));
}

Result<> Service::set_start_type(DWORD start_type) const {
  return check(ChangeServiceConfigW(handle_.get(), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
}

Result<> Service::set_access_list(const SecurityDescriptor& descriptor) const {
  return check(SetServiceObjectSecurity(handle_.get(), DACL_SECURITY_INFORMATION, descriptor.get()));
}

Result<> Service::mark_for_deletion() const {
  return check(DeleteService(handle_.get()));
}

// No query tells, but a change of nothing is refused in so many words; any other refusal tells nothing either way.
Result<bool> Service::is_marked_for_deletion() const {
  if (ChangeServiceConfigW(handle_.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return false;
  }
  if (GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE) return true;
  return fail(last_error());
}

Result<ServiceManager> ServiceManager::connect(DWORD access) {
  ServiceManager manager;
  manager.handle_ = TRY(owned_handle<ServiceHandle>(OpenSCManagerW(nullptr, nullptr, access)));
  return manager;
}

Result<Service> ServiceManager::open(std::string_view name, DWORD access) const {
  return Service(TRY(owned_handle<ServiceHandle>(OpenServiceW(handle_.get(), to_wide(name).c_str(), access))));
}

Result<Service> ServiceManager::create(std::string_view name, const ServiceConfig& config) const {
  return Service(TRY(owned_handle<ServiceHandle>(
      CreateServiceW(handle_.get(), to_wide(name).c_str(), to_wide(config.display_name).c_str(), SERVICE_ALL_ACCESS,
                     config.type, config.start_type, config.error_control, config.command_line.c_str(), nullptr,
                     nullptr, no_dependencies, to_wide(config.account).c_str(), nullptr))));
}

Result<Service> open_service(std::string_view name, DWORD access) {
  return TRY(ServiceManager::connect()).open(name, access);
}

}  // namespace win
