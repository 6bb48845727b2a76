// Holding the lane's two power settings on the active plan, on every plan that the user switches to, and giving them
// back. `has_wifi` says whether the machine has a wireless adapter; without one, that adapter's setting is left alone.
#pragma once

#include "service/lanes/system_tuning/journal.hpp"
#include "service/lanes/system_tuning/settings.hpp"

namespace system_tuning {

// What is about to be written to one plan.
struct PowerChanges {
  GUID scheme;
  std::vector<JournalPower> entries;
};

// Examines the active plan and enters what it finds into a fresh journal, which the caller then writes.
PowerChanges plan_power_values(Journal& journal, bool has_wifi);

// Writes what the journal on disk announces; a value that cannot be written leaves it. True when the plan was activated
// again and the user's power mode may have suffered by it, which is what the status counts.
bool write_power_values(Journal& journal, const PowerChanges& changes);

// Does all of the above for whatever has not been examined yet on the plan that is active now.
bool follow_active_power_plan(Journal& journal, bool has_wifi);

bool power_item_in_force(const GUID& scheme, const PowerItem& item);

// Both fail only when another attempt may do better.
Result<> restore_power_value(const JournalPower& entry);
// A plan that is not active needs nothing.
Result<> reactivate_power_plan(std::string_view scheme);

}  // namespace system_tuning
