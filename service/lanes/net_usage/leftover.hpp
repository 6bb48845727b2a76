// A trace session belongs to the system and not to the process that started it, so a crash leaves the lane's running.
#pragma once

#include <string_view>

namespace net_usage {

// Stops it, and logs the outcome with the `stage` ("start" or "uninstall") unless there was none.
void stop_leftover_etw_session(std::string_view stage);

}  // namespace net_usage
