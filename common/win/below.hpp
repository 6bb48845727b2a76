// Entries reached through the handle of the folder that holds them, never through a path: whatever happens to the path
// of that folder meanwhile, a junction put on the way or a folder renamed, changes nothing about where they are.
#pragma once

#include <windows.h>

#include <vector>

#include "common/win/file.hpp"

namespace win {

// A folder held open for listing (an open for attributes alone takes no part in sharing), and without sharing its
// deletion, cannot be renamed or deleted, nor so have another folder or a junction put in its place, until it is let
// go. Writing in it stays shared, for the entries that are renamed and deleted there.
inline constexpr DWORD hold_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
inline constexpr DWORD share_all_but_deletion = FILE_SHARE_READ | FILE_SHARE_WRITE;

enum class Disposition { open, create, open_or_create };
enum class Kind { any, file, folder };

struct BelowOptions {
  DWORD access = GENERIC_READ;
  DWORD share = share_all;
  Disposition disposition = Disposition::open;
  Kind kind = Kind::any;
  PSECURITY_DESCRIPTOR security = nullptr;  // of an entry that the open creates
};

// `name` is a single name in `folder`. A link there is opened as itself and not followed, where the file system can.
Result<Handle> open_below(HANDLE folder, const Path& name, const BelowOptions& options = {});
// Whether the file lies on a volume that another machine serves, as a share does: there the server follows links, and
// an open relative to a folder's handle is an open by path.
Result<bool> is_on_remote_volume(HANDLE file);
// One entry as its folder lists it: its name as it is written there, which in a folder that tells letter case apart is
// the one name that reaches it, and the attributes of the entry itself, never of what a link leads to.
struct EntryBelow {
  Path name;
  DWORD attributes;

  bool is_plain_file() const { return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)); }
  bool is_plain_folder() const {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
};
// The entries of a folder that is open with FILE_LIST_DIRECTORY, without "." and "..".
Result<std::vector<EntryBelow>> list_below(HANDLE folder);
// Gives `entry`, opened with DELETE, the name `name` in `folder`.
Result<> rename_below(HANDLE entry, HANDLE folder, const Path& name, bool replace = true);

}  // namespace win
