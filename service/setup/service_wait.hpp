// Following the service through its states. The control manager is reached only through the functions passed in.
#pragma once

#include <functional>
#include <string_view>

#include "common/win/clock.hpp"
#include "common/win/service.hpp"

namespace setup {

using StatusQuery = std::function<Result<win::ServiceStatus>()>;
using ServiceOrder = std::function<Result<>()>;

// A starting or stopping service that shows progress earns more time, up to 45 seconds beyond the limit.
Result<> wait_service_state(const StatusQuery& status, win::RunState target, base::Duration limit, base::Clock& clock);

// Each lets a change that is under way finish, gives the order if it is still needed, and waits for its effect.
Result<> bring_to_running(const StatusQuery& status, const ServiceOrder& start, base::Clock& clock);
Result<> bring_to_stopped(const StatusQuery& status, const ServiceOrder& stop, base::Clock& clock);

}  // namespace setup
