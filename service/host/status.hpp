// What the service tells the service control manager about itself.
#pragma once

#include <windows.h>

#include "common/base/result.hpp"

namespace host {

enum class Status { start_pending, running, stopped, failed };

Result<> set_service_status(SERVICE_STATUS_HANDLE handle, Status status);

// A stop says that it is still pending before each step that may take a while, each time with a higher checkpoint, so
// that the control manager, and Windows at shutdown, see it go on. A report that fails changes nothing in the stop.
class StopProgress {
 public:
  explicit StopProgress(SERVICE_STATUS_HANDLE handle) : handle_(handle) {}
  StopProgress(const StopProgress&) = delete;

  void report();

 private:
  SERVICE_STATUS_HANDLE handle_;
  DWORD checkpoint_ = 0;
};

// Every failed call to the service control manager is told in the same words.
Result<> check_control_call(bool succeeded);

}  // namespace host
