// Entries reached through the handle of the folder that holds them, never through a path: whatever happens to the path
// of that folder meanwhile, a junction put on the way or a folder renamed, changes nothing about where they are.
#pragma once

#include <windows.h>

#include "common/win/file.hpp"

namespace win {

enum class Disposition { open, create, open_or_create };
enum class Kind { any, file, folder };

struct BelowOptions {
  DWORD access = GENERIC_READ;
  DWORD share = share_all;
  Disposition disposition = Disposition::open;
  Kind kind = Kind::any;
};

// `name` is a single name in `folder`. A link there is opened as itself and not followed, where the file system can.
Result<Handle> open_below(HANDLE folder, const Path& name, const BelowOptions& options = {});
// Gives `entry`, opened with DELETE, the name `name` in `folder`.
Result<> rename_below(HANDLE entry, HANDLE folder, const Path& name, bool replace = true);

}  // namespace win
