#include "common/win/tree_below.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "common/win/held_folder.hpp"
#include "common/win/path_key.hpp"

namespace win {
namespace {

// Enough to delete the entry, to take a read-only attribute off it, and, for a folder, to list and pass through it.
constexpr DWORD removal_access =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// The path of the entry on its volume, without the drive. Unlike the final path, Wine can give it past MAX_PATH.
Result<std::wstring> path_on_volume(HANDLE entry) {
  constexpr std::size_t longest = 32'767;
  std::vector<std::byte> buffer(offsetof(FILE_NAME_INFO, FileName) + longest * sizeof(wchar_t));
  TRY(check(GetFileInformationByHandleEx(entry, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))));
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

Result<bool> is_plain_folder(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO info;
  TRY(check(GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)));
  return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !leads_elsewhere(info.FileAttributes, info.ReparseTag);
}

// A folder on the way down, with what it held when it was entered and how far its removal has come.
struct Level {
  Handle folder;
  std::vector<EntryBelow> entries;
  std::size_t next = 0;
  std::size_t path_length = 0;  // of its own path on the volume, at the head of Walk::path
  Result<> first_failure;
};

// Every folder on the way down is one level, held open and listed once; no call nests for it.
class Walk {
 public:
  explicit Walk(std::wstring folder_path) : path_(std::move(folder_path)) {}

  Result<> remove(HANDLE folder, const Path& name) {
    Result<> outcome = enter(folder, name);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next < level.entries.size()) {
        const std::size_t at = levels_.size() - 1;
        path_.resize(level.path_length);
        const Path child = level.entries[level.next++].name;
        note(at, unless_missing(enter(level.folder.get(), child)));
        continue;
      }
      Result<> emptied = std::move(level.first_failure);
      const Handle done = std::move(level.folder);
      levels_.pop_back();
      Result<> removed = emptied ? delete_by_handle(done.get()) : std::move(emptied);
      if (levels_.empty()) return removed;
      note(levels_.size() - 1, unless_missing(std::move(removed)));
    }
    return outcome;
  }

 private:
  // The entry `name` of `folder`, whose path on the volume `path_` holds: a file goes at once, a folder becomes a
  // level, to go once it is empty.
  Result<> enter(HANDLE folder, const Path& name) {
    if (!path_.ends_with(L'\\')) path_ += L'\\';  // a volume's root ends in one already
    path_ += name.wide();
    Handle entry = TRY(open_below(folder, name, {.access = removal_access}));
    // Through this handle, a deletion would take what the link leads to.
    if (!same_path(Path(TRY(path_on_volume(entry.get()))), Path(path_))) return fail(os_error(HeldFolder::link_error));
    if (!TRY(is_plain_folder(entry.get()))) return delete_by_handle(entry.get());
    std::vector<EntryBelow> entries = TRY(list_below(entry.get()));
    levels_.push_back({.folder = std::move(entry), .entries = std::move(entries), .path_length = path_.size()});
    return {};
  }

  void note(std::size_t level, Result<> step) {
    if (!step && levels_[level].first_failure) levels_[level].first_failure = std::move(step);
  }

  std::wstring path_;
  std::vector<Level> levels_;
};

}  // namespace

Result<> remove_below(HANDLE folder, const Path& name) {
  return Walk(TRY(path_on_volume(folder))).remove(folder, name);
}

Result<> remove_at(const Path& path) {
  const Handle folder = TRY(
      open_file(path.parent(), {.access = FILE_TRAVERSE | FILE_READ_ATTRIBUTES, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
  return remove_below(folder.get(), Path(path.name()));
}

}  // namespace win
