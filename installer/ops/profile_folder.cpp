#include "installer/ops/profile_folder.hpp"

#include "common/win/below.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/profile.hpp"
#include "installer/ops/files.hpp"

namespace ops {
namespace {

Error outside(const Path& folder) {
  return {folder.text(), ProfileFolder::outside_error};
}

}  // namespace

Result<ProfileFolder> ProfileFolder::hold(const Path& folder, bool create) {
  if (create && !is_present(folder) && !folder.name().empty()) {
    const ProfileFolder above = TRY(hold(folder.parent(), true));  // until the folder is made in it
    const auto created = win::create_directory(folder);
    if (!created && created.error().code != ERROR_ALREADY_EXISTS) return fail(created.error());
  }
  const Path profile = TRY(win::recorded_profile_dir());
  win::Handle handle = TRY(win::open_file(
      folder, {.access = win::hold_access, .share = win::share_all_but_deletion, .flags = win::the_entry_itself}));
  // A file system may open what a link leads to even when asked for the link itself; the entry's own attributes tell.
  if (!TRY(win::metadata(handle.get())).is_plain_directory() || TRY(win::link_metadata(folder)).is_reparse_point()) {
    return fail(outside(folder));
  }
  // Where the path as given passes through a link, the folder that it reaches has another final path.
  const Path final = TRY(win::final_path(handle.get()));
  if (!win::same_path(final, TRY(win::full_path(folder))) || !win::lies_in(final, profile)) {
    return fail(outside(folder));
  }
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
  if (written) written = win::rename_below(file.get(), handle_.get(), Path(name));
  if (!written) win::mark_for_deletion(file.get()).ignore();
  return written;
}

}  // namespace ops
