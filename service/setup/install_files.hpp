// The files of an installation, and the names beside them under which an install stages and backs up.
#pragma once

#include <string_view>

#include "common/win/path.hpp"

namespace setup {

using win::Path;

struct InstallFiles {
  explicit InstallFiles(const Path& data_dir);

  // Whatever fails to go stays. The temporary files are the staged ones and the backups.
  void remove_temp_files() const;
  void remove_staged_files() const;
  void remove_backups() const;

  Path folder;
  Path exe;
  Path staged_exe;
  Path exe_backup;
  Path metadata;
  Path staged_metadata;
  Path metadata_backup;
};

// What counts is the digest of the copy, which lies where only administrators can write. It is flushed to disk.
Result<> copy_sidecar_verified(const Path& source, const Path& destination, std::string_view sha256);

Result<bool> file_has_digest(const Path& path, std::string_view sha256);

}  // namespace setup
