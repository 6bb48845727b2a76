// Which lanes hold something. The lanes raise and lower these flags; the idle rule reads them without any lane's lock.
#pragma once

#include <atomic>

namespace foundation {

struct LaneActivityFlags {
  std::atomic<bool> kill_switch_armed;
  std::atomic<bool> system_tuning_active;
  std::atomic<bool> network_priority_active;
  std::atomic<bool> net_usage_active;
  std::atomic<bool> router_game_marks_active;

  bool any_active() const {
    return kill_switch_armed || system_tuning_active || network_priority_active || net_usage_active ||
           router_game_marks_active;
  }
};

inline LaneActivityFlags lane_activity;

}  // namespace foundation
