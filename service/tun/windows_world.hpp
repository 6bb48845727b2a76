// The world of the shipped service: this machine's files, filters, processes and routes.
#pragma once

#include "service/lanes/kill_switch/kill_switch.hpp"
#include "service/tun/world.hpp"

namespace tun {

class WindowsWorld final : KillSwitchLane {
 public:
  explicit WindowsWorld(kill_switch::KillSwitch& kill_switch);
  WindowsWorld(const WindowsWorld&) = delete;

  const World& ports() const { return ports_; }

 private:
  World make_ports();

  bool settle_dead_kill_switch_owner(const client::ClientContext& client) override {
    return kill_switch_.settle_dead_kill_switch_owner(client);
  }
  Result<> remember_tun_core(const win::Path& core) override { return kill_switch_.remember_tun_core(core); }
  void lift_kill_switch_at_stop() override { kill_switch_.lift_kill_switch_at_stop(); }

  kill_switch::KillSwitch& kill_switch_;
  World ports_;
};

}  // namespace tun
