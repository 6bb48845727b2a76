#include "service/setup/install_files.hpp"

#include "common/base/text.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/install_metadata.hpp"

namespace setup {
namespace {

Result<> flush_file(const Path& path) {
  return win::flush(TRY(win::open_file(path, {.access = GENERIC_WRITE})).get());
}

}  // namespace

InstallFiles::InstallFiles(const Path& data_dir)
    : folder(data_dir),
      exe(folder / foundation::service_exe_name),
      staged_exe(exe + fmt::format(".{}.tmp", win::random_hex(8))),
      exe_backup(exe + ".bak"),
      metadata(folder / foundation::metadata_file_name),
      staged_metadata(metadata + ".tmp"),
      metadata_backup(metadata + ".bak") {}

void InstallFiles::remove_temp_files() const {
  remove_staged_files();
  remove_backups();
}

void InstallFiles::remove_backups() const {
  for (const Path& path : {exe_backup, metadata_backup}) win::delete_file(path).ignore();
}

void InstallFiles::remove_staged_files() const {
  win::delete_file(staged_metadata).ignore();
  // An install that was cut short has left its executable under a name of its own.
  for (const win::DirectoryEntry& entry : win::list_directory(folder).value_or(std::vector<win::DirectoryEntry>())) {
    const std::string name = entry.path.name();
    if (name.starts_with(exe.name() + '.') && name.ends_with(".tmp")) win::delete_file(entry.path).ignore();
  }
}

Result<> copy_sidecar_verified(const Path& source, const Path& destination, std::string_view sha256) {
  TRY(win::check(CopyFileW(source.c_str(), destination.c_str(), FALSE))
          .context("не удалось скопировать Windows TUN sidecar в {}", destination));
  if (!TRY(file_has_digest(destination, sha256))) {
    win::delete_file(destination).ignore();
    return fail("скопированный Windows TUN sidecar не прошёл sha256-проверку");
  }
  return flush_file(destination).context("не удалось синхронизировать Windows TUN sidecar");
}

Result<bool> file_has_digest(const Path& path, std::string_view sha256) {
  return base::equals_ignore_ascii_case(TRY(foundation::sha256_file_hex(path)), sha256);
}

}  // namespace setup
