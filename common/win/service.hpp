// The local service control manager and its services. Every failure is the system's bare error.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/win/handle.hpp"
#include "common/win/security.hpp"

namespace win {

enum class RunState : std::uint8_t {
  stopped = SERVICE_STOPPED,
  start_pending,
  stop_pending,
  running,
  continue_pending,
  pause_pending,
  paused,
};

struct ServiceStatus {
  RunState state;
  std::uint32_t pid = 0;
  std::uint32_t checkpoint = 0;
  base::Duration wait_hint{};
  std::uint32_t exit_code = 0;
  std::uint32_t specific_exit_code = 0;  // counts only beside ERROR_SERVICE_SPECIFIC_ERROR
};

// Services are written without a load order group, dependencies or a password.
struct ServiceConfig {
  std::string display_name;
  DWORD type;
  DWORD start_type;
  DWORD error_control;
  std::wstring command_line;
  std::string account;
};

using ServiceHandle = Owner<SC_HANDLE, CloseServiceHandle>;

class Service {
 public:
  explicit Service(ServiceHandle handle) : handle_(std::move(handle)) {}

  // A state that Windows does not define is ERROR_INVALID_DATA.
  Result<ServiceStatus> status() const;
  Result<ServiceConfig> config() const;

  // Neither waits for the outcome.
  Result<> start() const;
  Result<> stop() const;

  Result<> reconfigure(const ServiceConfig& config) const;
  // Changes nothing else.
  Result<> set_start_type(DWORD start_type) const;
  Result<> set_access_list(const SecurityDescriptor& descriptor) const;
  // The service goes once it has stopped and its last handle is closed.
  Result<> mark_for_deletion() const;
  // Needs SERVICE_CHANGE_CONFIG.
  Result<bool> is_marked_for_deletion() const;

 private:
  ServiceHandle handle_;
};

class ServiceManager {
 public:
  static Result<ServiceManager> connect(DWORD access = SC_MANAGER_CONNECT);

  // A name that is not registered is ERROR_SERVICE_DOES_NOT_EXIST.
  Result<Service> open(std::string_view name, DWORD access) const;
  // The new service is open for everything.
  Result<Service> create(std::string_view name, const ServiceConfig& config) const;

 private:
  ServiceHandle handle_;
};

// For a caller that need not tell the manager's failure from the service's.
Result<Service> open_service(std::string_view name, DWORD access);

}  // namespace win
