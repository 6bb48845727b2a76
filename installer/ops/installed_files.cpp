#include "installer/ops/installed_files.hpp"

#include <algorithm>
#include <vector>

#include "common/base/retry.hpp"
#include "common/win/clock.hpp"
#include "common/win/elevation.hpp"
#include "common/win/file.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/self_deletion.hpp"
#include "product.hpp"

namespace ops {
namespace {

// Deleted even when the record is lost or was written by a version that did not list them.
constexpr std::string_view known_files[] = {
    desktop_program,
    cli_program,
    service_program,
    legacy_service_program,
    legacy_bridge_program,
    "quenderwick-tidecoil.exe",
    "quenderwick-gre.exe",
    wintun_library,
    "wintun-LICENSE.txt",
    product::authorization_file,
    product::authorization_signature_file,
    chrome_host_manifest,
    firefox_host_manifest,
    "Tidecoil-NOTICES.md",
    "Tidecoil-LICENSE.txt",
    legacy_path_script,
};

std::vector<std::string> read_installed_files_record(const Path& dir) {
  const auto record = payload::parse_installed_files_record(win::read_file(dir / record_name).value_or(""));
  return record ? record->files : std::vector<std::string>();
}

// All but the uninstaller and the record.
std::vector<Path> application_files(const Path& dir) {
  std::vector<std::string> paths = read_installed_files_record(dir);
  paths.insert(paths.end(), std::begin(known_files), std::end(known_files));
  std::vector<Path> files;
  for (const std::string& path : paths) {
    const std::string key = payload::package_entry_key(path);
    if (key == uninstall_program || key == record_name || !payload::validate_package_path(path)) continue;
    const Path file = installed_path(dir, path);
    if (std::ranges::find(files, file) == files.end()) files.push_back(file);
  }
  return files;
}

// One pass over the files, which share one deadline however many of them are in use.
class Deletion {
 public:
  bool delete_now(const Path& file) const {
    return until_deadline([&] { return win::delete_file(file) || !is_present(file); });
  }

  bool can_delete(const Path& file) const {
    return until_deadline([&] { return win::open_file(file, {.access = DELETE}) || !is_present(file); });
  }

  // The file gives up its name first, or the restart would take away that of an installation made in the meantime.
  bool defer(const Path& file) {
    const Path aside = sibling(file, "del");
    const bool moved = win::move_file(file, aside).has_value();
    const bool marked = delete_at_restart(moved ? aside : file);
    if (moved && !marked) win::move_file(aside, file).ignore();  // the next attempt knows it by this name only
    if (marked) outcome_ = Removal::needs_restart;
    return marked;
  }

  Removal outcome() const { return outcome_; }

 private:
  template <class Attempt>
  bool until_deadline(Attempt attempt) const {
    return base::retry_for(clock_, deadline_ - clock_.now(), 150ms, attempt);
  }

  base::Clock& clock_ = win::system_clock();
  base::Instant deadline_ = clock_.now() + 4s;
  Removal outcome_ = Removal::complete;
};

bool remove_application(const Path& dir, Deletion& deletion) {
  bool all_removed = true;
  for (const Path& file : application_files(dir)) all_removed &= deletion.delete_now(file) || deletion.defer(file);
  return all_removed;
}

// The record goes last, but the uninstaller goes only when the record is sure to follow.
bool remove_uninstaller(const Path& dir, Deletion& deletion) {
  const Path record = dir / record_name;
  const Path uninstaller = dir / uninstall_program;
  const bool elevated = win::is_elevated();
  return (elevated || deletion.can_delete(record)) &&
         (deletion.delete_now(uninstaller) || (elevated ? deletion.defer(uninstaller) : retire_uninstaller(dir))) &&
         (deletion.delete_now(record) || deletion.defer(record));
}

}  // namespace

Result<Removal> remove_installed_files(const Path& dir) {
  Deletion deletion;
  if (!remove_application(dir, deletion) || !remove_uninstaller(dir, deletion)) {
    return fail(
        "Часть файлов осталась заблокирована и не удалена. Закройте использующие их программы и повторите удаление");
  }
  if (deletion.outcome() == Removal::complete) {
    win::remove_empty_directory(dir).ignore();
  } else {
    delete_at_restart(dir);
  }
  return deletion.outcome();
}

}  // namespace ops
