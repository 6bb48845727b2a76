// Whether a path that a registration holds names an installation's folder, however it spells it: a short name, another
// letter case, "." and "..", forward slashes or a link all lead to the one folder, which is known by what it is on its
// volume. A spelling is looked up by its name, so only while the folder still exists: before any of its files goes.
#pragma once

#include <string_view>

#include "common/win/file.hpp"
#include "installer/ops/installation.hpp"

namespace ops {

class Place {
 public:
  // Of the folder that the handle has open.
  static Result<Place> of(HANDLE folder);

  // The path names this folder.
  bool is(const Path& spelled) const;
  // The path names the entry of that name in this folder, which need not exist.
  bool holds(const Path& spelled, std::string_view name) const;

 private:
  explicit Place(win::FileIdentity identity) : identity_(identity) {}

  win::FileIdentity identity_;
};

}  // namespace ops
