// A folder that another account may change, such as one in a user's profile, written to by a process that has more
// rights than that account. Every entry is named relative to the handle of the folder that holds it and opened as
// itself, so that nothing leads the process through a link, and a folder that is renamed or replaced by a junction
// meanwhile cannot lead it elsewhere either.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/win/below.hpp"
#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace win {

// A reparse point leads elsewhere where it stands for another entry, as a junction or a symbolic link does (a name
// surrogate). Others, such as the placeholder that a sync client makes of a folder, keep what they hold where they are.
// A tag of zero is none that the system gives, so it is not believed to lead nowhere.
bool leads_elsewhere(DWORD attributes, DWORD reparse_tag);
Result<bool> leads_elsewhere(HANDLE entry);

class HeldFolder {
 public:
  // What the entry checks refuse: an entry that leads elsewhere, or one whose final path shows that a link lay on the
  // way.
  static constexpr DWORD link_error = ERROR_CANT_RESOLVE_FILENAME;
  // A file that has another name as well, which may lie anywhere on its volume.
  static constexpr DWORD second_name_error = ERROR_TOO_MANY_LINKS;

  // The folder, when its final path is the very path named: no link lies on the way to it.
  static Result<HeldFolder> open(const Path& folder);
  // The folder as it is found, through any link on the way: for one where only those who may change the folder itself
  // can have put a link. Below it, entries are checked as below any other.
  static Result<HeldFolder> open_as_found(const Path& folder);

  // A folder of that name in this one; `create` makes it when it is missing.
  Result<HeldFolder> folder(std::string_view name, bool create) const;
  // A file of that name in this one, with the access asked for. `create` makes it when it is missing, with `security`
  // where one is given. An existing file is neither emptied nor changed.
  Result<Handle> file(std::string_view name, DWORD access, bool create, PSECURITY_DESCRIPTOR security = nullptr) const;
  // Whatever lies at that name, file, folder or link, opened as itself with the access asked for: refused only when
  // the file system led the open elsewhere, through a link.
  Result<Handle> itself(std::string_view name, DWORD access) const;
  // What this folder holds, listed through its handle.
  Result<std::vector<EntryBelow>> entries() const { return list_below(handle_.get()); }
  // Gives an entry that was opened with DELETE in this folder the name `name` in it, in place of any file of that
  // name. A link at that name is replaced as itself.
  Result<> rename(HANDLE entry, std::string_view name) const;

  HANDLE get() const { return handle_.get(); }
  const Path& final_path() const { return final_path_; }

 private:
  HeldFolder(Handle handle, Path final_path) : handle_(std::move(handle)), final_path_(std::move(final_path)) {}

  Result<Handle> open_relative(std::string_view name, DWORD access, Kind kind, bool create,
                               PSECURITY_DESCRIPTOR security = nullptr) const;
  Result<Handle> entry(std::string_view name, DWORD access, Kind kind, bool create,
                       PSECURITY_DESCRIPTOR security = nullptr) const;

  Handle handle_;
  Path final_path_;
};

}  // namespace win
