// A folder that has come through the door of the run (`settle` or `take_settled` in folder.hpp), which alone makes one,
// so that no name as a user wrote it reaches a check that trusts the door's answer.
#pragma once

#include <string>
#include <string_view>

#include "common/win/path.hpp"

namespace ops {

using win::Path;

class SettledFolder {
 public:
  // In an elevated run the final path, which nothing resolves again; without elevation the absolute path as named.
  const Path& path() const { return path_; }
  operator const Path&() const { return path_; }  // to name it in a call, a registration or a start
  Path operator/(std::string_view name) const { return path_ / name; }
  std::string text() const { return path_.text(); }
  const wchar_t* c_str() const { return path_.c_str(); }

  // What the door found on the way there, in an elevated run.
  bool through_link() const { return through_link_; }
  bool remote() const { return remote_; }

 private:
  SettledFolder(Path path, bool through_link, bool remote)
      : path_(std::move(path)), through_link_(through_link), remote_(remote) {}
  friend Result<SettledFolder> settle(const Path& named);
  friend Result<SettledFolder> take_settled(const Path& handed);

  Path path_;
  bool through_link_ = false;
  bool remote_ = false;
};

}  // namespace ops

template <>
struct fmt::formatter<ops::SettledFolder> : fmt::formatter<win::Path> {
  auto format(const ops::SettledFolder& folder, format_context& context) const {
    return fmt::formatter<win::Path>::format(folder.path(), context);
  }
};
