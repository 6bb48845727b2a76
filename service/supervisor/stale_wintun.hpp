// A core derives its adapter's GUID from the interface name, so a device that a killed core left behind can be named.
#pragma once

#include <string>
#include <string_view>

#include "service/protocol/core_engine.hpp"

namespace supervisor {

// A wildcard for that device's instance ID. Empty where the configuration names no interface that can be used.
std::string stale_wintun_pattern(protocol::CoreEngine engine, std::string_view config);

}  // namespace supervisor
