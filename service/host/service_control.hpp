// The glue between the service control manager and the service.
#pragma once

#include "common/base/result.hpp"

namespace host {

// Hands the process to the service control manager, and returns once the service has stopped.
Result<> run_service_dispatcher();

}  // namespace host
