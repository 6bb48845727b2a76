// The file of the program that this process runs. Windows lets a running program's file be renamed, so whoever can
// change its folder can put another file at the name that the process started from: a program that reads itself by
// that name reads whatever lies there. This finds the file that really runs and holds it, readable as it is, and
// neither written, renamed nor deleted for as long as it is held.
#pragma once

#include <windows.h>

#include <string>

#include "common/win/handle.hpp"

namespace win {

class OwnImage {
 public:
  // By the name that the process started from, or else by the name that its image bears now; each is taken only where
  // the file, mapped as an image, is the very image that runs. Fails with ERROR_NOT_SAME_DEVICE where neither is.
  static Result<OwnImage> hold();

  HANDLE file() const { return file_.get(); }
  // All of it, from its first byte.
  Result<std::string> read() const;

 private:
  explicit OwnImage(Handle file) : file_(std::move(file)) {}

  Handle file_;
};

}  // namespace win
