#include "common/win/held_folder.hpp"

#include "common/base/unicode.hpp"
#include "common/win/below.hpp"
#include "common/win/environment.hpp"
#include "common/win/error.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"

namespace win {
namespace {

// A file system may open what a link leads to even when asked for the link itself, as Wine's does. Then the final path
// shows where it led.
Result<> check_entry(HANDLE entry, bool is_folder, const Path& expected) {
  BY_HANDLE_FILE_INFORMATION info;
  TRY(check(GetFileInformationByHandle(entry, &info)));
  if (TRY(leads_elsewhere(entry))) return fail(os_error(HeldFolder::link_error));
  if (bool(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != is_folder) {
    return fail(os_error(is_folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED));
  }
  if (!is_folder && info.nNumberOfLinks != 1) return fail(os_error(HeldFolder::second_name_error));
  if (!same_path(TRY(win::final_path(entry)), expected)) return fail(os_error(HeldFolder::link_error));
  return {};
}

}  // namespace

bool leads_elsewhere(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag));
}

Result<bool> leads_elsewhere(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO info;
  TRY(check(GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)));
  return leads_elsewhere(info.FileAttributes, info.ReparseTag);
}

Result<HeldFolder> HeldFolder::open(const Path& folder) {
  Handle handle =
      TRY(open_file(folder, {.access = hold_access, .share = share_all_but_deletion, .flags = the_entry_itself}));
  Path final = TRY(win::final_path(handle.get()));
  const Path full = TRY(full_path(folder));
  // The system names a folder in the long form, whatever form the path was given in.
  TRY(check_entry(handle.get(), true, long_path(full).value_or(full)));
  return HeldFolder(std::move(handle), std::move(final));
}

Result<HeldFolder> HeldFolder::open_as_found(const Path& folder) {
  Handle handle = TRY(
      open_file(folder, {.access = hold_access, .share = share_all_but_deletion, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
  if (!TRY(metadata(handle.get())).is_directory()) return fail(os_error(ERROR_DIRECTORY));
  Path final = TRY(win::final_path(handle.get()));
  return HeldFolder(std::move(handle), std::move(final));
}

Result<Handle> HeldFolder::open_relative(std::string_view name, DWORD access, Kind kind, bool create,
                                         PSECURITY_DESCRIPTOR security) const {
  const Path entry_name(base::to_wide(name));
  const BelowOptions options{
      .access = access, .share = kind == Kind::folder ? share_all_but_deletion : share_all, .kind = kind};
  // Opened first and created only when missing, never in one step: a file system that follows a dangling link would
  // otherwise create what it leads to, where creating alone fails on the link.
  auto opened = open_below(handle_.get(), entry_name, options);
  if (!opened && opened.error().code == ERROR_FILE_NOT_FOUND && create) {
    opened = open_below(handle_.get(), entry_name,
                        {.access = access,
                         .share = options.share,
                         .disposition = Disposition::create,
                         .kind = kind,
                         .security = security});
  }
  return opened;
}

Result<Handle> HeldFolder::entry(std::string_view name, DWORD access, Kind kind, bool create,
                                 PSECURITY_DESCRIPTOR security) const {
  Handle found = TRY(open_relative(name, access, kind, create, security));
  TRY(check_entry(found.get(), kind == Kind::folder, final_path_ / name));
  return found;
}

Result<Handle> HeldFolder::itself(std::string_view name, DWORD access) const {
  Handle opened = TRY(open_relative(name, access, Kind::any, false));
  if (!same_path(TRY(win::final_path(opened.get())), final_path_ / name)) return fail(os_error(link_error));
  return opened;
}

Result<HeldFolder> HeldFolder::folder(std::string_view name, bool create) const {
  Handle handle = TRY(entry(name, hold_access, Kind::folder, create));
  Path final = TRY(win::final_path(handle.get()));
  return HeldFolder(std::move(handle), std::move(final));
}

Result<Handle> HeldFolder::file(std::string_view name, DWORD access, bool create, PSECURITY_DESCRIPTOR security) const {
  return entry(name, access, Kind::file, create, security);
}

Result<> HeldFolder::rename(HANDLE entry, std::string_view name) const {
  return rename_below(entry, handle_.get(), Path(base::to_wide(name)));
}

}  // namespace win
