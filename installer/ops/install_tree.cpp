#include "installer/ops/install_tree.hpp"

#include <ranges>

#include "common/win/file.hpp"

namespace ops {
namespace {

// Renaming or deleting a folder needs it opened for deletion, which this sharing refuses while the folder is held. An
// open for attributes alone takes no part in sharing, so a held folder is opened for listing too. Writing is shared:
// renaming and deleting files inside the folder, our own too, need it.
constexpr DWORD hold_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD share_all_but_deletion = FILE_SHARE_READ | FILE_SHARE_WRITE;

Result<win::Handle> open_itself(const Path& path, DWORD access, DWORD share) {
  return win::open_file(path, {.access = access, .share = share, .flags = win::the_entry_itself});
}

Result<> refuse_link(HANDLE entry, const Path& path) {
  if (TRY(win::metadata(entry)).is_reparse_point()) return fail(Error{path.text(), InstallTree::link_error});
  return {};
}

bool is_separator(wchar_t unit) {
  return unit == L'\\' || unit == L'/';
}

Path without_trailing_separators(const Path& folder) {
  std::wstring units = folder.wide();
  while (!units.empty() && is_separator(units.back()) && !Path(units).parent().empty()) {
    units.pop_back();
  }
  return Path(std::move(units));
}

}  // namespace

InstallTree::InstallTree(const Path& root)
    : root_(without_trailing_separators(root)),
      inside_(root_.wide().empty() || is_separator(root_.wide().back()) ? root_.wide() : root_.wide() + L'\\') {}

Result<> InstallTree::hold(const Path& folder, bool create) {
  if (folder == root_) return {};
  if (!folder.wide().starts_with(inside_)) return fail(win::os_error(ERROR_BAD_PATHNAME));
  TRY(hold(folder.parent(), create));
  if (held_.contains(folder.wide())) return {};
  if (create) {
    const auto created = win::create_directory(folder);
    if (!created && created.error().code != ERROR_ALREADY_EXISTS) return created;
  }
  win::Handle handle = TRY(open_itself(folder, hold_access, share_all_but_deletion));
  TRY(refuse_link(handle.get(), folder));
  // A file system may open what a link leads to even when asked for the link itself; the entry's own attributes tell.
  if (TRY(win::link_metadata(folder)).is_reparse_point()) return fail(Error{folder.text(), link_error});
  if (!TRY(win::metadata(handle.get())).is_directory()) return fail(win::os_error(ERROR_DIRECTORY));
  held_.emplace(folder.wide(), std::move(handle));
  order_.push_back(folder);
  return {};
}

Result<Path> InstallTree::final_folder(const Path& folder) {
  if (const auto held = held_.find(folder.wide()); held != held_.end()) return win::final_path(held->second.get());
  return win::final_path(TRY(open_itself(folder, 0, win::share_all)).get());
}

Result<> InstallTree::delete_file(const Path& file) {
  TRY(hold(file.parent()));
  const win::Handle entry =
      TRY(open_itself(file, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, win::share_all));
  const auto metadata = TRY(win::metadata(entry.get()));
  if (metadata.is_plain_directory()) return fail(win::os_error(ERROR_ACCESS_DENIED));
  if (TRY(win::final_path(entry.get())).parent() != TRY(final_folder(file.parent()))) {
    return fail(win::os_error(ERROR_CANT_RESOLVE_FILENAME));
  }
  return win::delete_by_handle(entry.get());
}

// Once a folder is let go its user may put a link in its place; removing that takes away the link and nothing behind
// it. Its parent is still held, so the path leads nowhere else.
void InstallTree::remove_empty_folders() {
  for (const Path& folder : order_ | std::views::reverse) {
    held_.erase(folder.wide());
    const auto own = win::link_metadata(folder);
    if (own && own->is_plain_directory()) win::remove_empty_directory(folder).ignore();
  }
  order_.clear();
}

}  // namespace ops
