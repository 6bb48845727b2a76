#include "common/win/final_folder.hpp"

#include <ranges>
#include <vector>

#include "common/win/below.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"

namespace win {

Result<FinalFolder> final_folder(const Path& folder) {
  Path existing = TRY(full_path(folder));
  std::vector<std::string> missing;
  while (!link_metadata(existing) && !existing.parent().empty()) {
    missing.push_back(existing.name());
    existing = existing.parent();
  }
  // With a closing separator, so that the system takes a last name that ends in a blank or a dot as it is written.
  const Handle opened =
      TRY(open_file(existing / "", {.access = FILE_READ_ATTRIBUTES, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
  if (!TRY(metadata(opened.get())).is_directory()) return fail(os_error(ERROR_DIRECTORY));
  FinalFolder found{.path = TRY(final_path(opened.get())).without_verbatim_prefix()};
  // The system names what it opens in the long form, whatever form the path was given in.
  found.through_link = normalize_path_key(found.path) != normalize_path_key(long_path(existing).value_or(existing));
  found.remote = is_on_remote_volume(opened.get()).value_or(true);
  for (const std::string& name : missing | std::views::reverse) found.path = found.path / name;
  return found;
}

}  // namespace win
