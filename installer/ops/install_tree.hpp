// The folders below an install folder that its user may write to, reached without passing through a link: each folder
// on the way is opened as itself and kept open without sharing its deletion, so that nobody can rename or delete it,
// and so put another folder or a junction at its path, until the tree is dropped. Writing in it stays shared, for the
// files that are renamed and deleted there; a file is deleted only once its handle is known to lie in the held folder.
// One that is a link already is refused.
#pragma once

#include <map>
#include <vector>

#include "common/win/handle.hpp"
#include "installer/ops/installation.hpp"

namespace ops {

class InstallTree {
 public:
  // The root may be written with trailing separators, as a user may give it.
  explicit InstallTree(const Path& root);

  // Every folder from the root's child down to `folder`, which lies below the root or is the root itself; with
  // `create` those that are missing are made. Fails for a link with `link_error`, whose message is the link's path.
  Result<> hold(const Path& folder, bool create = false);

  // Deletes a file, or a link as itself, by its handle, once its folder has been held and the handle is known to be
  // that of the entry in it.
  Result<> delete_file(const Path& file);

  // Lets go of the held folders, deepest first, and deletes each that is empty and no link.
  void remove_empty_folders();

  static constexpr DWORD link_error = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED, which MinGW's headers lack

 private:
  Result<Path> final_folder(const Path& folder);

  Path root_;            // without trailing separators, but for a root's own
  std::wstring inside_;  // what every path below the root begins with
  std::map<std::wstring, win::Handle> held_;
  std::vector<Path> order_;  // as they were first held, so that a folder comes after its parent
};

}  // namespace ops
