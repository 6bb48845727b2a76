#include "installer/ops/place.hpp"

#include "common/win/elevation.hpp"
#include "common/win/path_key.hpp"

namespace ops {

Result<Place> Place::of(HANDLE folder) {
  return Place(TRY(win::file_identity(folder)));
}

// Opened only to tell what it is, where it leads: a relative path would be taken from whatever folder is current. An
// elevated run's folder lies on a local drive, and what its user wrote may name a pipe, whose server would act as the
// run's client, or another computer, which it would sign in to: such a path is never that folder, and is not opened.
bool Place::is(const Path& spelled) const {
  if (!(win::is_elevated() ? spelled.is_local_absolute() : spelled.is_absolute())) return false;
  const auto folder =
      win::open_file(spelled, {.access = FILE_READ_ATTRIBUTES,
                               .flags = FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION});
  const auto identity = folder ? win::file_identity(folder->get()) : fail(folder.error());
  return identity && *identity == identity_;
}

bool Place::holds(const Path& spelled, std::string_view name) const {
  return win::same_path(Path(spelled.name()), Path(name)) && is(spelled.parent());
}

}  // namespace ops
