// The kill switch: while it is armed, nothing leaves or reaches the machine except what its owner named. Its filters
// live in a dynamic session of the filtering engine, so they cannot outlive the service.
#pragma once

#include "common/win/clock.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/lanes/kill_switch/block.hpp"
#include "service/lanes/slot.hpp"
#include "service/protocol/kill_switch.hpp"

namespace kill_switch {

using client::ClientContext;

class KillSwitch {
 public:
  using Answer = Result<protocol::KillSwitchResponse>;

  // The block pauses on `engine_clock` before it tries a busy engine again; the owner is watched on the system's clock.
  explicit KillSwitch(base::Clock& engine_clock = win::system_clock()) : engine_clock_(engine_clock) {}

  // `tunnel_foreign`: another account holds the tunnel's run or transition.
  Answer handle(const protocol::KillSwitchArmRequest& request, const ClientContext& client, bool tunnel_foreign);
  Answer handle(const protocol::KillSwitchGamingAppsRequest& request, const ClientContext& client, bool tunnel_foreign);
  Answer handle(const protocol::KillSwitchDisarmRequest& request, const ClientContext& client);
  Answer handle(const protocol::KillSwitchStatusRequest& request, const ClientContext& client);

  // Lifts the block of an owner that has died. True when a live owner of another account holds it.
  bool settle_dead_kill_switch_owner(const ClientContext& client);

  // Lets a staged core through as LocalSystem: at once when armed, and whenever the switch is armed later.
  Result<> remember_tun_core(const Path& core);

  void lift_kill_switch_at_stop();

 private:
  struct KillSwitchState {
    Block block;
    client::LaneOwner owner;
  };
  using Held = lanes::Slot<KillSwitchState>::Access;

  Result<> arm_afresh(Held& held, const ClientContext& client) const;
  static Result<> take_over(Held& held, const ClientContext& client);
  static Result<> watch_owner(Held& held);
  static void lift(Held& held, std::string_view log_line);
  static Result<> settle_foreign_owner(Held& held, const ClientContext& client, std::string_view log_line);
  static protocol::KillSwitchResponse snapshot(const Held& held);

  base::Clock& engine_clock_;
  Programs remembered_cores_;  // the oldest first; under the slot's lock
  lanes::Slot<KillSwitchState> slot_{foundation::lane_activity.kill_switch_armed, "kill-switch", win::system_clock()};
};

}  // namespace kill_switch
