#include "service/client/authorization_cache.hpp"

namespace client {

std::optional<ClientAuthorization> AuthorizationCache::find(const ClientFileSnapshot& snapshot) const {
  for (const Entry& entry : entries_) {
    if (entry.snapshot == snapshot && clock_.now() < entry.expires) return entry.authorization;
  }
  return std::nullopt;
}

void AuthorizationCache::insert(ClientFileSnapshot snapshot, ClientAuthorization authorization) {
  const base::Instant now = clock_.now();
  std::erase_if(entries_,
                [&](const Entry& entry) { return entry.snapshot.pid == snapshot.pid || now >= entry.expires; });
  if (entries_.size() >= 4) entries_.erase(entries_.begin());
  entries_.push_back({std::move(snapshot), std::move(authorization), now + 10min});
}

}  // namespace client
