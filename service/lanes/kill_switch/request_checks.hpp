// The limits of the kill switch's requests.
#pragma once

#include <cstdint>

#include "service/protocol/kill_switch.hpp"

namespace kill_switch {

// Version 2 of the requests added the gaming programs, and version 3 the tailnet.
inline constexpr std::uint16_t lane_version = 3;

Result<> check_kill_switch_arm_request(const protocol::KillSwitchArmRequest& request);
Result<> check_kill_switch_gaming_apps_request(const protocol::KillSwitchGamingAppsRequest& request);

}  // namespace kill_switch
