// Admits only the desktop application: an ordinary process of a local user whose executable the release has signed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "service/client/authorization_cache.hpp"
#include "service/client/client_context.hpp"

namespace client {

struct TokenTrust {
  bool app_container;
  std::optional<std::uint32_t> integrity_rid;  // nothing where the token's label has none
};

constexpr bool is_low_trust(const TokenTrust& trust) {
  return trust.app_container || trust.integrity_rid.value_or(0) < SECURITY_MANDATORY_MEDIUM_RID;
}

// For one thread, which is the one that serves the pipe.
class Verifier {
 public:
  // `authority` is the one that the install recorded.
  Verifier(std::string authority, const base::Clock& clock) : authority_(std::move(authority)), cache_(clock) {}

  // Proves who is at the other end of a connected pipe.
  Result<ClientContext> admit(HANDLE pipe);

 private:
  Result<ClientAuthorization> verify_client_authorization(const ClientContext& client);

  std::string authority_;
  AuthorizationCache cache_;
};

}  // namespace client
