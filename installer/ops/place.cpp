#include "installer/ops/place.hpp"

#include "common/win/path_key.hpp"

namespace ops {

Result<Place> Place::of(HANDLE folder) {
  return Place(TRY(win::file_identity(folder)));
}

// Opened only to tell what it is, where it leads: a relative path would be taken from whatever folder is current.
bool Place::is(const Path& spelled) const {
  if (!spelled.is_absolute()) return false;
  const auto folder = win::open_file(spelled, {.access = FILE_READ_ATTRIBUTES, .flags = FILE_FLAG_BACKUP_SEMANTICS});
  const auto identity = folder ? win::file_identity(folder->get()) : fail(folder.error());
  return identity && *identity == identity_;
}

bool Place::holds(const Path& spelled, std::string_view name) const {
  return win::same_path(Path(spelled.name()), Path(name)) && is(spelled.parent());
}

}  // namespace ops
