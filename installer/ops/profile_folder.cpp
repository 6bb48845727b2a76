#include "installer/ops/profile_folder.hpp"

#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/profile.hpp"
#include "common/win/tree_below.hpp"
#include "installer/ops/files.hpp"

namespace ops {
namespace {

Error outside(const Path& folder) {
  return {folder.text(), ProfileFolder::outside_error};
}

// A link on the way is as good as a folder elsewhere: either leads the run out of the profile.
Result<win::HeldFolder> in_profile(Result<win::HeldFolder> held, const Path& folder) {
  if (!held && held.error().code == win::HeldFolder::link_error) return fail(outside(folder));
  if (held && !win::lies_in(held->final_path(), TRY(win::recorded_profile_dir()))) return fail(outside(folder));
  return held;
}

}  // namespace

Result<ProfileFolder> ProfileFolder::hold(const Path& folder, bool create) {
  if (!create || is_present(folder) || folder.name().empty()) {
    return ProfileFolder(folder, TRY(in_profile(win::HeldFolder::open(folder), folder)));
  }
  const ProfileFolder above = TRY(hold(folder.parent(), true));
  return ProfileFolder(folder, TRY(in_profile(above.held_.folder(folder.name(), true), folder)));
}

Result<ProfileFolder> ProfileFolder::folder(std::string_view name) const {
  const Path below = path_ / name;
  return ProfileFolder(below, TRY(in_profile(held_.folder(name, false), below)));
}

Result<> ProfileFolder::remove_tree(std::string_view name) const {
  return win::remove_below(held_.get(), Path(name));
}

Result<> ProfileFolder::remove_empty_folder(std::string_view name) const {
  const win::Handle folder = TRY(held_.itself(name, DELETE | FILE_READ_ATTRIBUTES));
  if (!TRY(win::metadata(folder.get())).is_directory() || TRY(win::leads_elsewhere(folder.get()))) {
    return fail(win::os_error(ERROR_DIRECTORY));
  }
  // The system refuses to delete a folder that is not empty.
  return win::mark_for_deletion(folder.get());
}

Result<std::string> ProfileFolder::read_file(std::string_view name) const {
  const win::Handle file = TRY(held_.file(name, GENERIC_READ, false));
  return win::read_up_to(file.get(), SIZE_MAX);
}

Result<> ProfileFolder::remove_file_if(std::string_view name,
                                       const std::function<bool(std::string_view)>& wanted) const {
  const win::Handle file = TRY(held_.file(name, GENERIC_READ | FILE_WRITE_ATTRIBUTES | DELETE, false));
  if (!wanted(TRY(win::read_up_to(file.get(), SIZE_MAX)))) return {};
  return win::delete_by_handle(file.get());
}

Result<> ProfileFolder::replace_file(std::string_view name, std::string_view bytes) const {
  const std::string draft = sibling(Path(name), "tmp").text();
  // A draft that an earlier run left, or a link of the user's at its name, goes as itself.
  if (auto left = held_.itself(draft, DELETE)) win::mark_for_deletion(left->get()).ignore();
  const win::Handle file = TRY(held_.file(draft, GENERIC_WRITE | DELETE, true));
  Result<> written = win::truncate(file.get());
  if (written) written = win::write_and_flush(file.get(), bytes);
  if (written) written = held_.rename(file.get(), name);
  if (!written) win::mark_for_deletion(file.get()).ignore();
  return written;
}

}  // namespace ops
