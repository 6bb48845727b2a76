// Clearing away older kinds of installation before the new files arrive.
#pragma once

#include <optional>
#include <string>

#include "installer/ops/install_tree.hpp"
#include "installer/ops/installation.hpp"
#include "installer/ops/processes.hpp"

namespace ops {

// The product code of a copy that Windows Installer put there.
std::optional<std::string> migrate_msi_install();
Result<> remove_msi_install(const std::string& product_code);

// Stops what runs from the folder and, where it holds the tunnel components of the SAT layout, undoes those.
Result<Warning> restore_legacy_sat(const Installation& target, InstallTree& tree);

}  // namespace ops
