// The full check of a desktop executable against the two authorization files beside it.
#pragma once

#include <string>

#include "common/win/path.hpp"
#include "service/client/authorization.hpp"

namespace client {

struct AuthorizationFiles {
  std::string manifest;
  std::string signature;

  bool operator==(const AuthorizationFiles&) const = default;
};

// These files belong to a client that is not verified yet: each is opened once, and read no further than its limit.
Result<std::string> read_manifest_file(const win::Path& image_path);
Result<AuthorizationFiles> read_client_authorization_files(const win::Path& image_path);

Result<ClientAuthorization> verify_client_files(const win::Path& image_path, const AuthorizationFiles& files);

}  // namespace client
