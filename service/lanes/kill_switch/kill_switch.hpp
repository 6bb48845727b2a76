// The kill switch: while it is armed, nothing leaves or reaches the machine except what its owner named. Its filters
// live in a dynamic session of the filtering engine, so they cannot outlive the service.
#pragma once

#include "common/win/path.hpp"
#include "service/client/client_context.hpp"
#include "service/protocol/kill_switch.hpp"

namespace kill_switch {

// Whether a tunnel run or a transition belongs to another account than the requester's.
enum class Tunnel : bool { own_or_none, foreign };

class KillSwitch {
 public:
  using Answer = Result<protocol::KillSwitchResponse>;

  Answer arm(const protocol::KillSwitchArmRequest& request, const client::ClientContext& client, Tunnel tunnel);
  Answer set_gaming_apps(const protocol::KillSwitchGamingAppsRequest& request, const client::ClientContext& client,
                         Tunnel tunnel);
  Answer disarm(const protocol::KillSwitchDisarmRequest& request, const client::ClientContext& client);
  Answer status(const protocol::KillSwitchStatusRequest& request, const client::ClientContext& client);

  // Lifts the block of an owner that has died. True when a live owner of another account holds it.
  bool settle_dead_kill_switch_owner(const client::ClientContext& client);

  // Lets a staged core through as LocalSystem: at once when armed, and whenever the switch is armed later.
  Result<> remember_tun_core(const win::Path& core);

  void lift_kill_switch_at_stop();
};

}  // namespace kill_switch
