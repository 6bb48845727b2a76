// A transition belongs to one client process. Once that has exited nobody will ever end it, so the service does.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// Only a certain death counts; a test that fails is reported.
bool owner_has_exited(const World& world, const TransitionOwner& owner);

// Settles an applying phase. A transition of which nothing usable was applied is gone afterwards.
Result<> settle_applying_phase(Turn& turn);
// Removes both receipts, unless one contradicts the transition.
Result<> clear_orphan_receipts(Turn& turn);
Result<> settle_orphaned_transition(Turn& turn);

// The last resort, for an engine that cannot be opened at all. It takes effect at the next boot.
void purge_orphan_without_engine(Turn& turn);

}  // namespace tun
