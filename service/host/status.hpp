// What the service tells the service control manager about itself.
#pragma once

#include <windows.h>

#include "common/base/result.hpp"

namespace host {

enum class Status { start_pending, running, stop_pending, stopped, failed };

Result<> set_service_status(SERVICE_STATUS_HANDLE handle, Status status);

// Every failed call to the service control manager is told in the same words.
Result<> check_control_call(bool succeeded);

}  // namespace host
