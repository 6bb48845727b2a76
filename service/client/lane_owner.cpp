#include "service/client/lane_owner.hpp"

#include "common/win/process.hpp"
#include "service/foundation/process_identity.hpp"

namespace client {
namespace {

// The handle is opened first: while it is held, the ID that is then probed cannot pass to another process.
std::shared_ptr<const win::Handle> open_instance(std::uint32_t pid, std::uint64_t created_at, DWORD access) {
  auto process = win::open_process(pid, access);
  if (!process || !foundation::process_lives(pid, created_at).value_or(false)) return nullptr;
  return std::make_shared<win::Handle>(std::move(*process));
}

}  // namespace

LaneOwner capture_lane_owner(const ClientContext& client) {
  return {client.pid, client.created_at, client.user_sid, open_instance(client.pid, client.created_at, SYNCHRONIZE)};
}

LaneOwner open_owner_process(std::uint32_t pid, std::uint64_t started_at) {
  if (auto handle = open_instance(pid, started_at, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION)) {
    return {pid, started_at, foundation::token_user_sid(handle->get()).ok(), handle};
  }
  return {pid, started_at, std::nullopt, open_instance(pid, started_at, SYNCHRONIZE)};
}

bool owner_alive(const LaneOwner& owner) {
  if (owner.handle) return !win::wait_for(owner.handle->get(), 0ms);
  return foundation::process_lives(owner.pid, owner.created_at).value_or(true);
}

bool lane_owner_is_foreign(const LaneOwner& owner, const ClientContext& client) {
  if (!owner_alive(owner)) return false;
  return owner.identity ? identity_differs(*owner.identity, client.user_sid) : !owner.is_process_of(client);
}

}  // namespace client
