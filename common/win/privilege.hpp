// Privileges of this process, switched on for the calling thread for a while.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "common/win/handle.hpp"

namespace win {

// Meanwhile the calling thread acts with a copy of the process's token in which the named privileges that the process
// holds are enabled, and then takes back the token that it had before. The process's own token never changes, so no
// other thread, which may be opening what a user named, gains them. Within another such while on the same thread, the
// copy is of that one's token, so both sets stay enabled. A thread that impersonates a client acts as the process
// meanwhile: it is no way to act as a client with more rights.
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
