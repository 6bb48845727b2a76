// What the network priority lane knows, and what follows from that alone.
#pragma once

#include <stop_token>

#include "common/base/clock.hpp"
#include "service/foundation/unread_record.hpp"
#include "service/lanes/network_priority/passes.hpp"

namespace network_priority {

// A client with what it asked for. Without one, whatever the journal records is to be undone.
struct Demand {
  client::LaneOwner owner;
  WantedSet wanted;
};

// A restore that failed too often. Its journal stays on disk for the next start of the service, or the next apply.
struct GivenUp {
  bool limit_left;
};

// A journal that lies on disk but has not read. Until it does, no pass is made, since a pass would write over it.
struct UnreadJournal {
  foundation::UnreadRecord record;
  // Whether its owner may still be adopted, as the start would have, so that no request may take the lane meanwhile.
  bool found_at_start = false;
};

struct NetworkPriorityState {
  std::optional<Demand> demand;
  Hold hold;
  std::optional<GivenUp> given_up;
  std::optional<UnreadJournal> unread_journal;

  bool pass_requested = false;  // however often this is set during a pass, one more pass serves it
  bool worker_running = false;
  bool stopping = false;
  unsigned repairs = 0;          // passes made for a request that had not changed
  unsigned failed_restores = 0;  // in a row
  std::optional<base::Instant> last_pass_at;
  std::optional<base::Instant> retry_due;

  std::stop_source retry_wait;  // cut short by a request for a pass
  std::stop_source stop_wait;   // cut short by the worker's end

  bool is_active() const { return worker_running || demand || hold.journal || unread_journal; }
  bool is_pending() const { return worker_running || pass_requested; }
};

// Clients repeat their request while a game runs, and each time is a chance to make up for a pass that fell short.
bool repair_is_due(const NetworkPriorityState& state, base::Instant now);

protocol::NetworkPriorityStatus build_network_priority_status(const NetworkPriorityState& state, base::Instant now);

}  // namespace network_priority
