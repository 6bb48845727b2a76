// Privileges of this process, switched on for the calling thread for a while.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "common/win/handle.hpp"

namespace win {

// Meanwhile the calling thread acts with a copy of the process's token in which the named privileges that the process
// holds are enabled; at the end it takes back the token that it had before, a client's it impersonated among them.
// The process's own token never changes, so no other thread, which may be opening what a user named, gains them. Not
// to be nested on one thread.
class [[nodiscard]] ScopedPrivilege {
 public:
  // Takes names such as SE_RESTORE_NAME.
  explicit ScopedPrivilege(std::initializer_list<const wchar_t*> names);
  ~ScopedPrivilege();
  ScopedPrivilege(const ScopedPrivilege&) = delete;
  ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;

  // Whether the thread now has every one of them enabled.
  bool enabled() const { return enabled_; }

 private:
  Handle previous_;  // the thread's token before, empty when it had none
  bool switched_ = false;
  bool enabled_ = false;
};

}  // namespace win
