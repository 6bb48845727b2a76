#include "service/lanes/system_tuning/state.hpp"

#include <algorithm>

#include "common/win/clock.hpp"
#include "service/lanes/system_tuning/multimedia.hpp"
#include "service/lanes/system_tuning/power_plan.hpp"
#include "service/lanes/system_tuning/power_values.hpp"

namespace system_tuning {
namespace {

// The old hold goes first, or the new one would take its settings for the user's.
void open_wifi_hold(SystemTuningState& state) {
  state.wifi.reset();
  state.wifi = WifiHold::open();
}

void follow_power_plan(SystemTuningState& state) {
  if (follow_active_power_plan(state.journal, state.has_wifi())) ++state.plan_activations;
}

// Differs from one run of the service to the next, which tells a client that `plan_activations` has started over.
std::uint64_t init_service_run() {
  const std::uint64_t time = win::precise_unix_time().value_or(0ns).count();
  return std::max<std::uint64_t>(time ^ std::uint64_t{GetCurrentProcessId()} << 40, 1);
}

}  // namespace

Result<SystemTuningState> apply_system_tuning(const client::ClientContext& client) {
  const win::RegistryKey key = TRY(open_system_profile());
  SystemTuningState state{.journal = {.owner_pid = client.pid,
                                      .owner_started_at = client.created_at,
                                      .values = plan_multimedia_values(key)},
                          .owner = client::capture_lane_owner(client),
                          .wifi = WifiHold::open()};
  const PowerChanges power = plan_power_values(state.journal, state.has_wifi());
  TRY(write_system_tuning_journal(state.journal));

  write_multimedia_values(key, state.journal);
  if (write_power_values(state.journal, power)) ++state.plan_activations;
  return state;
}

void keep_up(SystemTuningState& state) {
  if (state.wifi) state.wifi->apply_wifi_settings();
  if (!state.wifi || state.wifi->lost()) open_wifi_hold(state);
  follow_power_plan(state);
}

void refresh(SystemTuningState& state) {
  if (!state.has_wifi() || state.wifi->lost()) open_wifi_hold(state);
  follow_power_plan(state);
}

protocol::SystemTuningStatus read_system_tuning_status(const SystemTuningState& state) {
  static const std::uint64_t service_run = init_service_run();
  const auto scheme = active_power_plan();
  return {.multimedia = multimedia_values_in_force(),
          .wifi_scan = state.wifi && state.wifi->scan_off(),
          .wifi_streaming = state.wifi && state.wifi->streaming_on(),
          .wifi_power = scheme && state.has_wifi() && power_item_in_force(*scheme, wifi_power),
          .usb_power = scheme && power_item_in_force(*scheme, usb_power),
          .plan_activations = state.plan_activations,
          .service_run = service_run};
}

}  // namespace system_tuning
