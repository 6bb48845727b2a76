#include "installer/ops/profile_folder.hpp"

#include <userenv.h>

#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/library.hpp"
#include "common/win/path_key.hpp"
#include "common/win/registry.hpp"
#include "common/win/token.hpp"
#include "installer/ops/files.hpp"

namespace ops {
namespace {

// Renaming or deleting a folder needs it opened for deletion, which this sharing refuses while it is held.
constexpr DWORD hold_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD share_all_but_deletion = FILE_SHARE_READ | FILE_SHARE_WRITE;

Error outside(const Path& folder) {
  return {folder.text(), ProfileFolder::outside_error};
}

// A null token leaves the user's own variables out.
Result<Path> expand_with_system_variables(const std::wstring& text) {
  std::wstring units(32'768, L'\0');
  const auto expand = LATE_IMPORT(userenv, ExpandEnvironmentStringsForUserW);
  TRY(win::check(expand(nullptr, text.c_str(), units.data(), static_cast<DWORD>(units.size()))));
  units.resize(units.find(L'\0'));
  return Path(std::move(units));
}

// As the machine's profile list has it, which only administrators may change.
Result<Path> recorded_profile() {
  const std::string sid = TRY(win::process_user_sid(GetCurrentProcess()));
  const auto profile = TRY(win::RegistryKey::open(
      HKEY_LOCAL_MACHINE, R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\)" + sid, KEY_QUERY_VALUE));
  const auto recorded = TRY(profile.read("ProfileImagePath")).text();
  if (!recorded || recorded->empty()) return fail(win::os_error(ERROR_INVALID_DATA));
  return expand_with_system_variables(*recorded);
}

bool lies_in(const std::string& key, const std::string& root) {
  return key == root || key.starts_with(root + '\\');
}

}  // namespace

Result<ProfileFolder> ProfileFolder::hold(const Path& folder, bool create) {
  if (create && !is_present(folder) && !folder.name().empty()) {
    const ProfileFolder above = TRY(hold(folder.parent(), true));  // until the folder is made in it
    const auto created = win::create_directory(folder);
    if (!created && created.error().code != ERROR_ALREADY_EXISTS) return fail(created.error());
  }
  const std::string profile = win::normalize_path_key(TRY(recorded_profile()));
  win::Handle handle = TRY(
      win::open_file(folder, {.access = hold_access, .share = share_all_but_deletion, .flags = win::the_entry_itself}));
  // A file system may open what a link leads to even when asked for the link itself; the entry's own attributes tell.
  if (!TRY(win::metadata(handle.get())).is_plain_directory() || TRY(win::link_metadata(folder)).is_reparse_point()) {
    return fail(outside(folder));
  }
  // Where the path as given passes through a link, the folder that it reaches has another final path.
  const std::string reached = win::normalize_path_key(TRY(win::full_path(folder)));
  const std::string final = win::normalize_path_key(TRY(win::final_path(handle.get())));
  if (final != reached || !lies_in(final, profile)) return fail(outside(folder));
  return ProfileFolder(folder, std::move(handle));
}

Result<> ProfileFolder::require_entry(HANDLE entry) const {
  if (TRY(win::final_path(entry)).parent() != TRY(win::final_path(handle_.get()))) {
    return fail(win::os_error(ERROR_CANT_RESOLVE_FILENAME));
  }
  return {};
}

Result<> ProfileFolder::remove_tree(std::string_view name) const {
  return win::remove_tree_in(handle_.get(), path_ / name);
}

Result<> ProfileFolder::remove_file_if(std::string_view name,
                                       const std::function<bool(std::string_view)>& wanted) const {
  const win::Handle file = TRY(win::open_file(
      path_ / name, {.access = GENERIC_READ | FILE_WRITE_ATTRIBUTES | DELETE, .flags = FILE_FLAG_OPEN_REPARSE_POINT}));
  TRY(require_entry(file.get()));
  if (!TRY(win::metadata(file.get())).is_plain_file() || !wanted(TRY(win::read_up_to(file.get(), SIZE_MAX)))) return {};
  return win::delete_by_handle(file.get());
}

Result<> ProfileFolder::replace_file(std::string_view name, std::string_view bytes) const {
  const Path target = path_ / name;
  const Path draft = sibling(target, "tmp");
  win::delete_file(draft).ignore();
  const win::Handle file = TRY(win::open_file(draft, {.access = GENERIC_WRITE | DELETE,
                                                      .share = 0,
                                                      .disposition = CREATE_NEW,
                                                      .flags = FILE_FLAG_OPEN_REPARSE_POINT}));
  Result<> written = require_entry(file.get());
  if (written) written = win::write_and_flush(file.get(), bytes);
  // The folder is held, so the path still leads into it.
  if (written) written = win::rename_open_entry(file.get(), target);
  if (!written) win::mark_for_deletion(file.get()).ignore();
  return written;
}

}  // namespace ops
