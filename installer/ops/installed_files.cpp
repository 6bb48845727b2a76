#include "installer/ops/installed_files.hpp"

#include <algorithm>
#include <vector>

#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/win/clock.hpp"
#include "common/win/elevation.hpp"
#include "common/win/file.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/install_tree.hpp"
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

std::vector<std::string> read_installed_files_record(InstallTree& tree, const Path& dir) {
  const auto record = payload::parse_installed_files_record(tree.read_file(dir / record_name).value_or(""));
  return record ? record->files : std::vector<std::string>();
}

// All but the uninstaller and the record, and what else is kept.
std::vector<Path> application_files(InstallTree& tree, const Path& dir, Kept kept) {
  std::vector<std::string> paths = read_installed_files_record(tree, dir);
  paths.insert(paths.end(), std::begin(known_files), std::end(known_files));
  std::vector<Path> files;
  for (const std::string& path : paths) {
    const std::string key = payload::package_entry_key(path);
    if (key == uninstall_program || key == record_name || !payload::validate_package_path(path)) continue;
    if (kept == Kept::what_uninstalls && key == service_program) continue;
    const Path file = installed_path(dir, path);
    if (std::ranges::find(files, file) == files.end()) files.push_back(file);
  }
  return files;
}

// One pass over the files, which share one deadline however many of them are in use.
class Deletion {
 public:
  // `only_new_names`: the folder's user may put a link in its place before the restart, which deletes by path, so only
  // a name that this run has just given, and that nothing else bears, is left to it.
  Deletion(InstallTree& tree, bool only_new_names) : tree_(tree), only_new_names_(only_new_names) {}

  bool delete_now(const Path& file) const {
    return until_deadline([&] { return tree_.delete_file(file) || !tree_.contains(file); });
  }

  bool can_delete(const Path& file) const {
    return until_deadline([&] { return tree_.open(file, {.access = DELETE}) || !tree_.contains(file); });
  }

  // The file gives up its name first, or the restart would take away that of an installation made in the meantime.
  bool defer(const Path& file) {
    const Path aside = sibling(file, "del");
    const bool moved = tree_.move(file, aside).has_value();
    if (!moved && only_new_names_) return false;
    const bool marked = delete_at_restart(moved ? aside : file);
    if (moved && !marked) tree_.move(aside, file).ignore();  // the next attempt knows it by this name only
    if (marked) outcome_ = Removal::needs_restart;
    return marked;
  }

  Removal outcome() const { return outcome_; }

 private:
  template <class Attempt>
  bool until_deadline(Attempt attempt) const {
    return base::retry_for(clock_, deadline_ - clock_.now(), 150ms, attempt);
  }

  InstallTree& tree_;
  bool only_new_names_;
  base::Clock& clock_ = win::system_clock();
  base::Instant deadline_ = clock_.now() + 4s;
  Removal outcome_ = Removal::complete;
};

// Nothing of the installation's lies where there is no folder, or below a file.
bool leads_nowhere(const Error& error) {
  return win::is_not_found(error) || error.code == ERROR_DIRECTORY;
}

// A file below a link is not the installation's, whatever the record says: `links` collects those passed by. A file
// whose folder cannot be held is neither deleted nor renamed by its path: it stays, as a locked file does, when it is
// there at all; a path that Windows refuses, or that leads nowhere, is gone.
bool remove_application(const Path& dir, InstallTree& tree, Kept kept, Deletion& deletion,
                        std::vector<std::string>& links) {
  bool all_removed = true;
  for (const Path& file : application_files(tree, dir, kept)) {
    const auto way = tree.hold(file.parent());
    if (way) {
      all_removed &= deletion.delete_now(file) || deletion.defer(file);
    } else if (way.error().code == InstallTree::link_error) {
      if (std::ranges::find(links, way.error().message) == links.end()) links.push_back(way.error().message);
    } else if (!leads_nowhere(way.error()) && is_present(file)) {
      all_removed = false;
    }
  }
  return all_removed;
}

// The record goes last, but the uninstaller goes only when the record is sure to follow. The uninstaller in use is, as
// a rule, the one that handed the removal to this copy and waits for it: it goes once it has ended, by a script that an
// elevated process may leave to run only in a folder that nobody but administrators can change. Where that cannot be
// arranged, the restart takes it.
bool remove_uninstaller(const Installation& target, Deletion& deletion) {
  const Path record = target.dir / record_name;
  const Path uninstaller = target.dir / uninstall_program;
  const bool elevated = win::is_elevated();
  const bool may_retire = !elevated || is_administrators_folder(target);
  return (elevated || deletion.can_delete(record)) &&
         (deletion.delete_now(uninstaller) || (may_retire && retire_uninstaller(target)) ||
          deletion.defer(uninstaller)) &&
         (deletion.delete_now(record) || deletion.defer(record));
}

}  // namespace

Result<FileRemoval> remove_installed_files(const Installation& target, InstallTree& tree, Kept kept) {
  Deletion deletion(tree, is_elevated_in_users_folder(target));
  std::vector<std::string> links;
  const bool application_removed = remove_application(target.dir, tree, kept, deletion, links);
  tree.remove_empty_folders();
  // The uninstaller goes only after all else, so that a removal that failed can be run again.
  if (!application_removed || (kept == Kept::nothing && !remove_uninstaller(target, deletion))) {
    return fail(
        "Часть файлов осталась заблокирована и не удалена. Закройте использующие их программы и повторите удаление");
  }
  // What is kept keeps the folder. The restart deletes by path, and a folder that its user can change may by then lie
  // below a link: it stays.
  if (kept == Kept::nothing && deletion.outcome() == Removal::complete) {
    tree.remove_root_if_empty();
  } else if (kept == Kept::nothing && !is_elevated_in_users_folder(target)) {
    delete_at_restart(target.dir);
  }
  FileRemoval removal{deletion.outcome()};
  if (!links.empty()) {
    removal.skipped =
        fmt::format("Не удалены файлы в {}: это ссылка на другое место, а не папка установки", base::join(links, ", "));
  }
  return removal;
}

}  // namespace ops
