// Whether a build that runs the SAT tunnel mode left something that it still has to undo. This service cannot undo it:
// an install refuses to replace the one service that can, while a start-up and an uninstall report it and go on.
#pragma once

#include <optional>
#include <string_view>

#include "common/win/path.hpp"
#include "service/foundation/install_metadata.hpp"

namespace sat {

using win::Path;

Result<Path> sat_journal_path();

// Early builds kept the journal directly in the data folder, where others could reach it. Such a one is never read.
Result<> refuse_legacy_sat_journal(const Path& data_dir);

// True when the journal is gone or ends in a finished rollback. `label` is what the messages call it.
Result<bool> sat_journal_settled(const Path& path, std::string_view owner_sid, std::string_view label);

// For an install. A journal that cannot be tied to the given installation is an error.
Result<bool> sat_recovery_pending(const std::optional<foundation::InstallMetadata>& installed);

// For the service's start-up: logs whatever is amiss.
void check_sat_journal_at_startup(std::string_view owner_sid);

}  // namespace sat
