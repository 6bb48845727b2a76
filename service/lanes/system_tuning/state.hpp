// What the lane holds for its owner: how it is taken, kept up and reported.
#pragma once

#include "service/client/lane_owner.hpp"
#include "service/foundation/unread_record.hpp"
#include "service/lanes/system_tuning/journal.hpp"
#include "service/lanes/system_tuning/wifi_hold.hpp"
#include "service/protocol/system_tuning.hpp"

namespace system_tuning {

struct SystemTuningState {
  Journal journal;  // the file is always written from this
  client::LaneOwner owner;
  std::unique_ptr<WifiHold> wifi;
  std::uint32_t plan_activations = 0;
  unsigned passes = 0;  // of the watcher
  // Set once a restore has failed. From then on the hold is nobody's, and is only restored again.
  std::optional<base::Instant> retry_due;
  // The journal lies on disk but has not read. The state then holds nothing else, and waits for it.
  std::optional<foundation::UnreadRecord> unread;

  bool has_wifi() const { return wifi && wifi->has_wifi(); }
};

// Journals the settings as they are, and then changes them. After a failure nothing has changed.
Result<SystemTuningState> apply_system_tuning(const client::ClientContext& client);

// Both extend the hold to what has appeared since. The first is the watcher's, the second answers a repeated apply.
void keep_up(SystemTuningState& state);
void refresh(SystemTuningState& state);

// Asks Windows, so that nothing counts as in force that someone has changed meanwhile.
protocol::SystemTuningStatus read_system_tuning_status(const SystemTuningState& state);

}  // namespace system_tuning
