// The client process that switched a lane on. A lane belongs to that process's account for as long as the process runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/win/handle.hpp"
#include "service/client/client_context.hpp"

namespace client {

// Copies share the handle, so a watcher can wait on it without holding its lane's lock.
struct LaneOwner {
  std::uint32_t pid = 0;
  std::uint64_t created_at = 0;
  std::optional<std::string> identity;        // the user's SID; unknown for an owner whose token could not be read
  std::shared_ptr<const win::Handle> handle;  // waitable; null unless it is known to be this very process

  bool is_process_of(const ClientContext& client) const { return pid == client.pid && created_at == client.created_at; }
};

LaneOwner capture_lane_owner(const ClientContext& client);
// The owner that a journal names.
LaneOwner open_owner_process(std::uint32_t pid, std::uint64_t started_at);

// An owner is given up only when its death is certain.
bool owner_alive(const LaneOwner& owner);
// Whether the owner lives and is someone else. One without an identity matches only its own process.
bool lane_owner_is_foreign(const LaneOwner& owner, const ClientContext& client);

}  // namespace client
