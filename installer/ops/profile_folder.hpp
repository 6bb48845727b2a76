// A folder of its user's profile in which an elevated run of the same account writes or deletes. The user's own
// settings, the shell folders in HKCU, can place a known folder anywhere, and a link on the way can lead anywhere; so
// the folder counts only where it lies in the profile that Windows records for the user, reached through no link. It
// is then a held folder, which nobody can rename or delete, and so put another folder or a link at its path, until it
// is dropped, and every entry in it is reached through its handle.
#pragma once

#include <functional>
#include <string_view>

#include "common/win/held_folder.hpp"
#include "installer/ops/installation.hpp"

namespace ops {

class ProfileFolder {
 public:
  // Fails for a folder elsewhere, a link, or a path that passes through one, with `outside_error`. With `create`, the
  // missing folders on the way are made, each in the one above it, which is held and checked first.
  static Result<ProfileFolder> hold(const Path& folder, bool create = false);

  const Path& path() const { return path_; }

  // The folder of that name in this one, held the same way.
  Result<ProfileFolder> folder(std::string_view name) const;
  // Deletes the entry of that name and all below it, never through a link.
  Result<> remove_tree(std::string_view name) const;
  // Deletes the folder of that name where it is empty, and neither a link nor what one leads to.
  Result<> remove_empty_folder(std::string_view name) const;
  // The contents of the file of that name, never of a link or a folder.
  Result<std::string> read_file(std::string_view name) const;
  // Deletes the file of that name, never a link or a folder, where its contents pass the test. It is read and deleted
  // through one handle, so what is deleted is what was read.
  Result<> remove_file_if(std::string_view name, const std::function<bool(std::string_view)>& wanted) const;
  // Writes a file of that name in place of whatever entry had it there, a link too, and leaves what that leads to.
  Result<> replace_file(std::string_view name, std::string_view bytes) const;

  static constexpr DWORD outside_error = ERROR_BAD_PATHNAME;

 private:
  ProfileFolder(Path path, win::HeldFolder held) : path_(std::move(path)), held_(std::move(held)) {}

  Path path_;
  win::HeldFolder held_;
};

}  // namespace ops
