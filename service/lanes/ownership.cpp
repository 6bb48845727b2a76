#include "service/lanes/ownership.hpp"

namespace lanes {

Result<Claim> claim_lane(const LaneOwner& owner, const ClientContext& client, std::string_view refusal) {
  if (client::lane_owner_is_foreign(owner, client)) return fail("{}", refusal);
  return owner.is_process_of(client) ? Claim::own : Claim::takeover;
}

}  // namespace lanes
