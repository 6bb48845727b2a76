// The lane's slow work: one pass that brings the system to what is wanted, and one that undoes what a journal records.
// Neither fails as a whole. Each logs what went wrong and tells what is true afterwards.
#pragma once

#include "common/win/clock.hpp"
#include "service/client/lane_owner.hpp"
#include "service/lanes/network_priority/journal.hpp"
#include "service/lanes/network_priority/wanted_set.hpp"

namespace network_priority {

// What the lane has done to the system.
struct Hold {
  std::optional<Journal> journal;
  Policies in_place;                   // the wanted policies that are known to be in the active store
  bool delivery_optimization = false;  // the limits were wanted and found in force
};

// Fills in only the counts, the upload limit and `delivery_optimization`.
protocol::NetworkPriorityStatus summarize(const Hold& hold);

Hold apply_network_priority_policies(qos::ScriptRunner& scripts, const WantedSet& wanted, Hold before,
                                     const client::LaneOwner& owner);

// Gives what is still to be undone.
std::optional<Journal> restore_network_priority(qos::ScriptRunner& scripts, Journal journal);

// One attempt, made by the process that uninstalls. A journal that fails to read is read again for a few seconds.
void restore_network_priority_at_uninstall(base::Clock& clock = win::system_clock());

}  // namespace network_priority
