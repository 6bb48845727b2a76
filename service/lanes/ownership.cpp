/*
 * Settles whether a client may use a lane and whether a recorded owner still runs; `claim_lane`
 * turns foreign clients away first, so any other process that gets past is a takeover.
 */
#include "service/lanes/ownership.hpp"

#include "service/foundation/process_identity.hpp"

namespace lanes {

Result<Claim> claim_lane(const LaneOwner& owner, const ClientContext& client, std::string_view refusal) {
  if (client::lane_owner_is_foreign(owner, client)) return fail("{}", refusal);
  return owner.is_process_of(client) ? Claim::own : Claim::takeover;
}

bool owner_is_proven_alive(const LaneOwner& owner) {
  return foundation::process_lives(owner.pid, owner.created_at).value_or(false) && client::owner_alive(owner);
}

}  // namespace lanes
