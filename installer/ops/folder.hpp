// The rules for the install folder on which all procedures have to agree, and the installer's temporary folders.
#pragma once

#include <optional>
#include <string_view>

#include "common/win/file_lock.hpp"
#include "common/win/path_key.hpp"
#include "installer/ops/installation.hpp"

namespace ops {

// Makes the path absolute and changes nothing else about it. The folder need not exist.
Result<Path> validate_install_dir(const Path& dir);
Path default_install_dir(InstallScope scope);
// An installation for all users lands on the machine's PATH, so it has to lie where only administrators can write.
Result<> require_program_files_dir(const SettledFolder& dir);

// The door of the run. Every folder that the run is to act on comes through it once, named as its switches, its window,
// the registry or its own place name it, before anything is read there; from then on the run names the folder only by
// the path that it gives, in every check, registration, start and deletion. In an elevated run that is where the folder
// lies in truth, as one open of it (or of the nearest folder above it that exists) finds it. A link on the way, of any
// kind, is followed only where it leads into Program Files: the link itself may be the user's, but only administrators
// can change what lies there. Any other is refused. Without elevation the folder stays as it is named, made absolute.
Result<SettledFolder> settle(const Path& named);
// A folder that another run has taken through the door already and hands on by the path that the door gave, as the
// elevated uninstaller hands its worker the installation: taken only where it is still itself, at that very path, so
// that it is decided once. A link put in its place, or on the way, since then is refused, and not followed anywhere.
Result<SettledFolder> take_settled(const Path& handed);

// Only an installation for all users in Program Files lies where none but administrators can change anything.
bool is_administrators_folder(const Installation& target);
// True for an elevated process, which has to check each program of such a folder before it starts one: its user may
// have replaced it, or put a link in the place of a folder.
bool is_elevated_in_users_folder(const Installation& target);

// An elevated run reads the HKCU of the user who accepted the prompt, which that user's programs may set to any folder,
// and that also places the default folder. A folder named there counts as the user's own only where the door found it,
// through no link, in the profile that Windows records for the user, on a volume of this machine's own. Without
// elevation, and for all users, every folder does.
bool counts_as_users_own(const SettledFolder& found, InstallScope scope);
// The refusal of the user's installation that an elevated run may not act on: it neither installs a second copy
// beside it nor calls it missing.
Error out_of_reach(const Path& dir);
// The refusal of a folder that is a link, or that a link lies on the way to.
Error linked_folder(const Path& dir);

bool confirm_installation(const Path& dir);
Result<> require_installation(const Path& dir);

inline bool same_place(const Path& a, const Path& b) {
  return win::canonical_path_key(a) == win::canonical_path_key(b);
}
// In an elevated run, where their paths are final, as they stand.
bool same_settled_place(const SettledFolder& a, const SettledFolder& b);

// Keeps other installers out of the folder: every elevated run takes the administrators' lock, and every run in a
// folder outside Program Files takes its account's too, so that a run with elevation and one without on the same
// desktop exclude each other as two of either kind do.
struct InstallDirLock {
  std::optional<win::FileLock> administrators;
  std::optional<win::FileLock> account;
};

Result<InstallDirLock> lock_install_directory(const Path& dir);

Result<Path> make_unique_temp_dir(const Path& base, std::string_view prefix, SECURITY_ATTRIBUTES* security = nullptr);
// Programs are started from it, so that of an elevated installer is closed to everyone but administrators.
Result<Path> make_installer_temp_dir(std::string_view prefix);

}  // namespace ops
