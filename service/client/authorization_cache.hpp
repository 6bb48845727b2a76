// Spares a client that connects again the hashing of its whole executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/clock.hpp"
#include "service/client/client_files.hpp"

namespace client {

// Everything that the outcome of a verification depends on.
struct ClientFileSnapshot {
  std::uint32_t pid;
  std::uint64_t process_created;
  win::Path path;
  std::string user_sid;
  std::uint64_t image_size;
  std::uint64_t image_created;
  std::uint64_t image_written;
  AuthorizationFiles files;

  bool operator==(const ClientFileSnapshot&) const = default;
};

// Holds the last four clients for ten minutes each. A hit does not lengthen an entry's life.
class AuthorizationCache {
 public:
  explicit AuthorizationCache(const base::Clock& clock) : clock_(clock) {}

  std::optional<ClientAuthorization> find(const ClientFileSnapshot& snapshot) const;
  void insert(ClientFileSnapshot snapshot, ClientAuthorization authorization);

 private:
  struct Entry {
    ClientFileSnapshot snapshot;
    ClientAuthorization authorization;
    base::Instant expires;
  };

  const base::Clock& clock_;
  std::vector<Entry> entries_;  // the oldest first
};

}  // namespace client
