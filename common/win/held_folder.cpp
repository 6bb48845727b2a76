#include "common/win/held_folder.hpp"

#include <winternl.h>

#include <vector>

#include "common/base/unicode.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/library.hpp"
#include "common/win/path_key.hpp"

namespace win {
namespace {

constexpr NTSTATUS name_not_found = static_cast<NTSTATUS>(0xC0000034);  // STATUS_OBJECT_NAME_NOT_FOUND

// A held folder is open for listing, since an open for attributes alone takes no part in sharing, and without sharing
// its deletion, which refuses to rename or delete it until it is let go. Writing in it stays shared.
constexpr DWORD hold_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD share_all_but_deletion = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The system names a folder in the long form, whatever form the path was given in.
Path long_form(const Path& path) {
  std::wstring units(32'768, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), units.data(), units.size());
  if (length == 0 || length >= units.size()) return path;
  units.resize(length);
  return Path(std::move(units));
}

Error status_error(NTSTATUS status) {
  return os_error(LATE_IMPORT(ntdll, RtlNtStatusToDosError)(status));
}

Result<> check_single_name(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/:") != name.npos) {
    return fail(os_error(ERROR_INVALID_NAME));
  }
  return {};
}

// A file system may open what a link leads to even when asked for the link itself, as Wine's does. Then the final path
// shows where it led.
Result<> check_entry(HANDLE entry, bool is_folder, const Path& expected) {
  BY_HANDLE_FILE_INFORMATION info;
  TRY(check(GetFileInformationByHandle(entry, &info)));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(os_error(HeldFolder::link_error));
  if (bool(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != is_folder) {
    return fail(os_error(is_folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED));
  }
  if (!is_folder && info.nNumberOfLinks != 1) return fail(os_error(HeldFolder::second_name_error));
  if (!same_path(TRY(win::final_path(entry)), expected)) return fail(os_error(HeldFolder::link_error));
  return {};
}

}  // namespace

Result<HeldFolder> HeldFolder::open(const Path& folder) {
  Handle handle =
      TRY(open_file(folder, {.access = hold_access, .share = share_all_but_deletion, .flags = the_entry_itself}));
  Path final = TRY(win::final_path(handle.get()));
  TRY(check_entry(handle.get(), true, long_form(TRY(full_path(folder)))));
  return HeldFolder(std::move(handle), std::move(final));
}

Result<Handle> HeldFolder::open_relative(std::string_view name, DWORD access, DWORD options, bool create) const {
  std::wstring units = base::to_wide(name);
  TRY(check_single_name(units));
  UNICODE_STRING relative{static_cast<USHORT>(units.size() * sizeof(wchar_t)),
                          static_cast<USHORT>(units.size() * sizeof(wchar_t)), units.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, handle_.get(), nullptr);
  const DWORD share = options & FILE_DIRECTORY_FILE ? share_all_but_deletion : share_all;
  options |= FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;

  // Opened first and created only when missing, never in one step: a file system that follows a dangling link would
  // otherwise create what it leads to, where creating alone fails on the link.
  Handle opened;
  IO_STATUS_BLOCK status_block;
  NTSTATUS status = LATE_IMPORT(ntdll, NtCreateFile)(opened.put(), access | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                                     &attributes, &status_block, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                                     FILE_OPEN, options, nullptr, 0);
  if (status == name_not_found && create) {
    status = LATE_IMPORT(ntdll, NtCreateFile)(opened.put(), access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes,
                                              &status_block, nullptr, FILE_ATTRIBUTE_NORMAL, share, FILE_CREATE,
                                              options, nullptr, 0);
  }
  if (status < 0) {
    opened.disown();
    return fail(status_error(status));
  }
  return opened;
}

Result<Handle> HeldFolder::entry(std::string_view name, DWORD access, DWORD options, bool create) const {
  Handle opened = TRY(open_relative(name, access, options, create));
  TRY(check_entry(opened.get(), options & FILE_DIRECTORY_FILE, final_path_ / name));
  return opened;
}

Result<Handle> HeldFolder::itself(std::string_view name, DWORD access) const {
  Handle opened = TRY(open_relative(name, access, 0, false));
  if (!same_path(TRY(win::final_path(opened.get())), final_path_ / name)) return fail(os_error(link_error));
  return opened;
}

Result<HeldFolder> HeldFolder::folder(std::string_view name, bool create) const {
  Handle handle = TRY(entry(name, hold_access, FILE_DIRECTORY_FILE, create));
  Path final = TRY(win::final_path(handle.get()));
  return HeldFolder(std::move(handle), std::move(final));
}

Result<Handle> HeldFolder::file(std::string_view name, DWORD access, bool create) const {
  return entry(name, access, FILE_NON_DIRECTORY_FILE, create);
}

Result<> HeldFolder::rename(HANDLE entry, std::string_view name) const {
  const std::wstring units = base::to_wide(name);
  TRY(check_single_name(units));
  std::vector<char> storage(sizeof(FILE_RENAME_INFO) + units.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = handle_.get();
  info->FileNameLength = static_cast<DWORD>(units.size() * sizeof(wchar_t));
  units.copy(info->FileName, units.size());
  // The system's own call, since the documented one may read a relative name as one from the current folder.
  IO_STATUS_BLOCK status_block;
  const NTSTATUS status =
      LATE_IMPORT(ntdll, NtSetInformationFile)(entry, &status_block, info, storage.size(), FileRenameInformation);
  if (status < 0) return fail(status_error(status));
  return {};
}

}  // namespace win
