// Before an install: proves the desktop application, and the service executable beside it (the sidecar), against the
// signed authorization. What goes wrong is worded as advice for the user.
#pragma once

#include <string>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace client {

// While the handle is open, nobody can write, rename or delete the file that was proven.
struct HeldSidecar {
  win::Path path;
  win::Handle file;  // for reading; its position is at the end
};

struct InstallVerification {
  std::string owner_sid;
  std::string authority;
  win::Path client_path;
  std::string client_sha256;  // both pins are in lower case
  std::string service_sha256;
  Result<HeldSidecar> sidecar;  // a problem with the sidecar alone does not fail the check
};

Result<InstallVerification> verify_sidecar_against_manifest(const std::string& owner_sid, const win::Path& client_path,
                                                            const win::Path& sidecar_path);

}  // namespace client
