#include "installer/ops/install_tree.hpp"

#include <ranges>

#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/held_folder.hpp"
#include "common/win/path_key.hpp"
#include "installer/ops/folder.hpp"

namespace ops {
namespace {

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

Error link_at(const Path& path) {
  return Error{path.text(), InstallTree::link_error};
}

// The path below the root, its names joined by single backslashes; empty for the root itself.
Result<std::wstring> path_below(const Path& root, const Path& entry) {
  const std::wstring& units = entry.wide();
  const std::wstring& inside = root.wide();
  const bool root_ends_in_separator = !inside.empty() && is_separator(inside.back());
  if (!units.starts_with(inside) ||
      (units.size() > inside.size() && !root_ends_in_separator && !is_separator(units[inside.size()]))) {
    return fail(win::os_error(ERROR_BAD_PATHNAME));
  }
  std::wstring below;
  for (const auto name : std::wstring_view(units).substr(inside.size()) | std::views::split(L'\\')) {
    for (const auto part : name | std::views::split(L'/')) {
      if (part.empty()) continue;
      if (!below.empty()) below += L'\\';
      below.append(part.begin(), part.end());
    }
  }
  return below;
}

std::wstring parent_below(const std::wstring& below) {
  const std::size_t last = below.rfind(L'\\');
  return last == std::wstring::npos ? std::wstring() : below.substr(0, last);
}

Path name_below(const std::wstring& below) {
  return Path(below.substr(below.rfind(L'\\') + 1));
}

}  // namespace

InstallTree::InstallTree(const Path& root, Root how) : root_(without_trailing_separators(root)), how_(how) {}

Result<InstallTree> InstallTree::hold(const Path& root, Root how) {
  InstallTree tree(root, how);
  TRY(tree.hold_root());
  return tree;
}

Result<> InstallTree::make_root() {
  if (root_held_) return {};
  if (how_ == Root::as_itself) {
    TRY(make_missing_folders());
  } else {
    TRY(win::create_directories(root_));
  }
  TRY(hold_root());
  if (!root_held_) return fail(win::os_error(ERROR_PATH_NOT_FOUND));
  return {};
}

// Each in its parent, from the nearest folder that exists and is held as itself: none is made where a link leads.
Result<> InstallTree::make_missing_folders() const {
  std::vector<Path> missing;
  Path existing = root_;
  while (!win::link_metadata(existing) && !existing.parent().empty()) {
    missing.emplace_back(existing.name());
    existing = existing.parent();
  }
  const InstallTree base = TRY(hold(existing, Root::as_itself));
  if (!base.root_held_) return fail(win::os_error(ERROR_PATH_NOT_FOUND));
  std::optional<win::HeldFolder> parent;
  for (const Path& name : missing | std::views::reverse) {
    const Path shown = existing / name;
    parent = TRY(folder_in(parent ? *parent : *base.root_held_, name, shown, true));
    existing = shown;
  }
  return {};
}

Result<> InstallTree::hold_root() {
  auto held = how_ == Root::as_itself ? win::HeldFolder::open(root_) : win::HeldFolder::open_as_found(root_);
  if (!held && win::is_not_found(held.error())) return {};
  if (!held && held.error().code == win::HeldFolder::link_error) return fail(link_at(root_));
  root_held_ = TRY(std::move(held));
  return {};
}

// Where the folder's final path is another, a folder on the way to it is a link, or it is one itself.
Result<> InstallTree::refuse_way_through_link(HANDLE root) const {
  const Path own = win::full_path(root_).value_or(root_);
  const std::string own_key = win::normalize_path_key(win::long_path(own).value_or(own));
  if (TRY(win::leads_elsewhere(root)) || win::normalize_path_key(TRY(win::final_path(root))) != own_key) {
    return fail(link_at(root_));
  }
  return {};
}

Result<HANDLE> InstallTree::hold(const Path& folder, bool create) {
  const std::wstring below = TRY(path_below(root_, folder));
  if (!root_held_) return fail(win::os_error(ERROR_PATH_NOT_FOUND));
  if (below.empty()) return root_held_->get();
  const win::HeldFolder* parent = &*root_held_;
  std::wstring held;
  for (const auto name : std::wstring_view(below) | std::views::split(L'\\')) {
    if (!held.empty()) held += L'\\';
    held.append(name.begin(), name.end());
    auto found = held_.find(held);
    if (found == held_.end()) {
      found = held_.emplace(held, TRY(folder_in(*parent, name_below(held), root_ / Path(held), create))).first;
      order_.push_back(held);
    }
    parent = &found->second;
  }
  return parent->get();
}

Result<win::HeldFolder> InstallTree::folder_in(const win::HeldFolder& parent, const Path& name, const Path& shown,
                                               bool create) {
  auto folder = parent.folder(name.text(), create);
  if (!folder && folder.error().code == win::HeldFolder::link_error) return fail(link_at(shown));
  return folder;
}

// A file system may open what a link leads to even when asked for the link itself; the handle then lies elsewhere.
Result<win::Handle> InstallTree::open_in(HANDLE folder, const Path& name, const Path& shown,
                                         const win::BelowOptions& options) {
  win::Handle entry = TRY(win::open_below(folder, name, options));
  if (win::normalize_path_key(TRY(win::final_path(entry.get())).parent()) !=
      win::normalize_path_key(TRY(win::final_path(folder)))) {
    return fail(link_at(shown));
  }
  return entry;
}

Result<std::pair<HANDLE, Path>> InstallTree::place_of(const Path& entry) {
  const std::wstring below = TRY(path_below(root_, entry));
  if (below.empty()) return fail(win::os_error(ERROR_INVALID_NAME));
  const HANDLE folder = TRY(hold(root_ / Path(parent_below(below))));
  return std::pair{folder, name_below(below)};
}

Result<win::Metadata> InstallTree::metadata(const Path& entry) {
  return win::metadata(TRY(open(entry, {.access = 0})).get());
}

Result<win::Handle> InstallTree::open(const Path& entry, const win::BelowOptions& options) {
  const auto [folder, name] = TRY(place_of(entry));
  return open_in(folder, name, entry, options);
}

Result<std::string> InstallTree::read_file(const Path& file) {
  const win::Handle opened = TRY(open(file, {.access = GENERIC_READ, .kind = win::Kind::file}));
  return win::read_up_to(opened.get(), SIZE_MAX);
}

Result<> InstallTree::move(const Path& from, const Path& to) {
  const win::Handle entry = TRY(open(from, {.access = DELETE}));
  const auto [folder, name] = TRY(place_of(to));
  return win::rename_below(entry.get(), folder, name);
}

Result<> InstallTree::delete_file(const Path& file) {
  const win::Handle entry = TRY(open(file, {.access = DELETE | FILE_WRITE_ATTRIBUTES}));
  if (TRY(win::metadata(entry.get())).is_plain_directory()) return fail(win::os_error(ERROR_ACCESS_DENIED));
  return win::delete_by_handle(entry.get());
}

// Once a folder is let go its user may put a link in its place; deleting that takes away the link and nothing behind
// it. Its parent is still held, so the name leads nowhere else.
void InstallTree::remove_empty_folders() {
  for (const std::wstring& below : order_ | std::views::reverse) {
    held_.erase(below);
    const std::wstring parent_path = parent_below(below);
    const HANDLE parent = parent_path.empty() ? root_held_->get() : held_.at(parent_path).get();
    const auto folder = open_in(parent, name_below(below), {}, {.access = DELETE, .kind = win::Kind::folder});
    const auto own = folder ? win::metadata(folder->get()) : fail(folder.error());
    if (own && own->is_plain_directory()) win::mark_for_deletion(folder->get()).ignore();
  }
  order_.clear();
}

void InstallTree::remove_root_if_empty() {
  held_.clear();
  order_.clear();
  root_held_.reset();
  if (how_ == Root::as_found) {
    win::remove_empty_directory(root_).ignore();
    return;
  }
  const auto root = win::open_file(root_, {.access = DELETE | FILE_READ_ATTRIBUTES, .flags = win::the_entry_itself});
  if (root && refuse_way_through_link(root->get())) win::mark_for_deletion(root->get()).ignore();
}

namespace {

Result<> refuse_linked_install_folder(Result<> held, const Path& dir) {
  if (!held && held.error().code == InstallTree::link_error) return fail(linked_folder(dir));
  return held;
}

}  // namespace

// An elevated run holds the very folder that its door found: the door settled it to a path with no link on the way,
// so a link put there since stops the run.
Result<InstallTree> hold_install_folder(const Installation& target) {
  const auto how = win::is_elevated() ? InstallTree::Root::as_itself : InstallTree::Root::as_found;
  auto tree = InstallTree::hold(target.dir, how);
  if (!tree) TRY(refuse_linked_install_folder(fail(tree.error()), target.dir));
  return tree;
}

Result<> make_install_folder(InstallTree& tree, const Path& dir) {
  auto made = tree.make_root();
  if (!made && made.error().code != InstallTree::link_error) {
    return std::move(made).context("Не удалось создать папку установки {}", dir);
  }
  return refuse_linked_install_folder(std::move(made), dir);
}

}  // namespace ops
