// Who serves which request. A lane never reaches up into the tunnel runtime: the router hands it the facts it needs.
#pragma once

#include "service/client/client_context.hpp"
#include "service/lanes/kill_switch/kill_switch.hpp"
#include "service/lanes/net_usage/net_usage.hpp"
#include "service/lanes/network_priority/network_priority.hpp"
#include "service/lanes/qos/script_runner.hpp"
#include "service/lanes/router_game_marks/router_game_marks.hpp"
#include "service/lanes/system_tuning/system_tuning.hpp"
#include "service/protocol/messages.hpp"
#include "service/tun/runtime.hpp"
#include "service/tun/windows_world.hpp"

namespace pipe {

struct Handlers {
  kill_switch::KillSwitch kill_switch;
  tun::WindowsWorld world{kill_switch};
  tun::Runtime tunnel{world.ports()};
  qos::PowerShellRunner qos_scripts;
  network_priority::NetworkPriority priority{qos_scripts};
  router_game_marks::RouterGameMarks router_marks{qos_scripts};
  system_tuning::SystemTuning tuning;
  net_usage::NetUsage usage;
};

Result<protocol::ServiceResponse> route(const protocol::ServiceRequest& request, const client::ClientContext& client,
                                        Handlers& handlers);

}  // namespace pipe
