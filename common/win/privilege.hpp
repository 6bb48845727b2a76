// A privilege of this process, switched on for a while.
#pragma once

#include <windows.h>

#include "common/win/handle.hpp"

namespace win {

// Enables the privilege if the process holds it, and puts back what was there before when it ends.
class [[nodiscard]] ScopedPrivilege {
 public:
  // Takes a name such as SE_RESTORE_NAME.
  explicit ScopedPrivilege(const wchar_t* name);
  ~ScopedPrivilege();

  bool enabled() const { return enabled_; }

 private:
  Handle token_;
  TOKEN_PRIVILEGES previous_{};  // empty when nothing was changed
  bool enabled_ = false;
};

}  // namespace win
