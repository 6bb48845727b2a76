#include "common/win/tree_below.hpp"

#include <array>
#include <cstddef>

#include "common/win/held_folder.hpp"
#include "common/win/path_key.hpp"

namespace win {
namespace {

// Enough to delete the entry, to take a read-only attribute off it, and, for a folder, to list and pass through it.
constexpr DWORD removal_access =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// The path of the entry on its volume, without the drive. Unlike the final path, Wine can give it past MAX_PATH.
Result<Path> path_on_volume(HANDLE entry) {
  constexpr std::size_t longest = 32'767;
  std::vector<std::byte> buffer(offsetof(FILE_NAME_INFO, FileName) + longest * sizeof(wchar_t));
  TRY(check(GetFileInformationByHandleEx(entry, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))));
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  return Path(std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)));
}

Result<bool> is_plain_folder(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO info;
  TRY(check(GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)));
  return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !leads_elsewhere(info.FileAttributes, info.ReparseTag);
}

// `folder_path` is the folder's own path on its volume, which its entries' paths must extend.
Result<> remove_entry(HANDLE folder, const Path& folder_path, const Path& name) {
  const Path expected = folder_path / name;
  const Handle entry = TRY(open_below(folder, name, {.access = removal_access}));
  // Through this handle, a deletion would take what the link leads to.
  if (!same_path(TRY(path_on_volume(entry.get())), expected)) return fail(os_error(HeldFolder::link_error));
  if (TRY(is_plain_folder(entry.get()))) {
    Result<> first_failure;
    for (const Path& child : TRY(list_below(entry.get()))) {
      Result<> removed = unless_missing(remove_entry(entry.get(), expected, child));
      if (!removed && first_failure) first_failure = std::move(removed);
    }
    TRY(first_failure);
  }
  return delete_by_handle(entry.get());
}

}  // namespace

Result<std::vector<Path>> list_below(HANDLE folder) {
  alignas(FILE_ID_BOTH_DIR_INFO) std::array<char, 64 * 1024> buffer;
  std::vector<Path> names;
  for (auto kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), buffer.size())) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return names;
      return fail(os_error(GetLastError()));
    }
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(std::move(name));
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

Result<> remove_below(HANDLE folder, const Path& name) {
  return remove_entry(folder, TRY(path_on_volume(folder)), name);
}

}  // namespace win
