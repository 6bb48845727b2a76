// The installation that an install finds: whether it may be replaced, and keeping it safe until that has succeeded.
#pragma once

#include <optional>

#include "service/client/install_check.hpp"
#include "service/foundation/install_metadata.hpp"
#include "service/setup/install_files.hpp"

namespace setup {

// An installation that is whole enough to be put back, if there is one.
using Installation = std::optional<foundation::InstallMetadata>;

// Of a newer release's metadata nothing is understood but its protocol.
Result<> refuse_newer_install();
Result<> check_install_owner(const foundation::InstallMetadata& stored, const client::InstallVerification& request);

Result<Installation> load_restorable_install(bool registered, const Path& exe);
// Fails unless the installation is still the one that was `seen`.
Result<> backup_current_install(bool registered, const InstallFiles& files, const Installation& seen);
// Puts the backup back and leaves that service stopped. Without a backup, it removes what the install has made.
Result<> rollback_service_install(const Installation& backed_up, const InstallFiles& files);

// The helpers that a SAT installation of the same client kept, as far as they can be removed.
void remove_legacy_sat_assets(const Installation& replaced, const Path& client_path, const Path& data_dir);

}  // namespace setup
