// An install folder and the folders below it, each a held folder from the moment that it is first reached until the
// tree is dropped, with every entry in them reached through the handle of its folder and never again through a path. A
// held folder is not shared for deletion, so that nobody can rename or delete it, and so put another folder or a
// junction in its place. Below the install folder a link is refused. In an elevated run the install folder itself is
// held as itself, with no link on the way to it; without elevation it is held as found.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/win/below.hpp"
#include "common/win/held_folder.hpp"
#include "installer/ops/installation.hpp"

namespace ops {

class InstallTree {
 public:
  enum class Root { as_itself, as_found };

  // A folder that does not exist yet holds nothing until `make_root`. The folder may be written with trailing
  // separators, as a user may give it. Fails for a link with `link_error`, whose message is the link's path.
  static Result<InstallTree> hold(const Path& root, Root how);
  // Makes the install folder, with its missing parents, and holds it. Held as itself, none is made through a link.
  Result<> make_root();

  // Every folder from the root down to `folder`, which lies below the root or is the root itself; with `create` those
  // that are missing are made.
  Result<HANDLE> hold(const Path& folder, bool create = false);

  // Entries of held folders, named by their whole paths. The folder on the way is held first.
  Result<win::Metadata> metadata(const Path& entry);
  bool contains(const Path& entry) { return metadata(entry).has_value(); }
  Result<win::Handle> open(const Path& entry, const win::BelowOptions& options);
  Result<std::string> read_file(const Path& file);
  // Replaces what bears the new name.
  Result<> move(const Path& from, const Path& to);
  // Deletes a file, or a link as itself.
  Result<> delete_file(const Path& file);

  // Lets go of the folders below the root, deepest first, and deletes each that is empty.
  void remove_empty_folders();
  // Lets go of everything, and deletes the install folder itself if it is empty.
  void remove_root_if_empty();

  static constexpr DWORD link_error = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED, which MinGW's headers lack

 private:
  InstallTree(const Path& root, Root how);

  Result<> hold_root();
  Result<> make_missing_folders() const;
  Result<> refuse_way_through_link(HANDLE root) const;
  // The held folder that holds the entry, and the entry's name in it.
  Result<std::pair<HANDLE, Path>> place_of(const Path& entry);
  // A folder in a held one, held the same way. `shown` is its path, for the refusal of a link.
  static Result<win::HeldFolder> folder_in(const win::HeldFolder& parent, const Path& name, const Path& shown,
                                           bool create);
  // Refuses an entry that the file system reached through a link. `shown` is the entry's path, for the refusal.
  static Result<win::Handle> open_in(HANDLE folder, const Path& name, const Path& shown,
                                     const win::BelowOptions& options);

  Path root_;  // without trailing separators, but for a root's own
  Root how_;
  std::optional<win::HeldFolder> root_held_;
  std::map<std::wstring, win::HeldFolder> held_;  // by the path below the root, its names joined by single backslashes
  std::vector<std::wstring> order_;               // as they were first held, so that a folder comes after its parent
};

// Holds the folder of an installation; a link refused there is named in a text for the user.
Result<InstallTree> hold_install_folder(const Installation& target);
Result<> make_install_folder(InstallTree& tree, const Path& dir);

}  // namespace ops
