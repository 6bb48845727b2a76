// Clearing away older kinds of installation before the new files arrive.
#pragma once

#include <optional>
#include <string>

#include "installer/ops/install_tree.hpp"
#include "installer/ops/installation.hpp"
#include "installer/ops/processes.hpp"

namespace ops {

struct MsiInstall {
  std::string product_code;
  // Installed by a user for themselves and found by an elevated run, which leaves it to that user.
  bool left_to_its_user = false;
};

// A copy that Windows Installer put there.
std::optional<MsiInstall> migrate_msi_install();
Result<> remove_msi_install(const std::string& product_code);
// What an install that leaves it says.
std::string left_to_its_user(const MsiInstall& install);

// Stops what runs from the folder and, where it holds the tunnel components of the SAT layout, undoes those.
Result<Warning> restore_legacy_sat(const Installation& target, InstallTree& tree);

}  // namespace ops
