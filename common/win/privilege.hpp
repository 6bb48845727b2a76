// Privileges of this process, switched on for the calling thread for a while.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "common/win/handle.hpp"

namespace win {

// Meanwhile the calling thread acts with a copy of the process's token in which the named privileges that the process
// holds are enabled, and then takes back the token that it had before. The process's own token never changes, so no
// other thread, which may be opening what a user named, gains them. Within another such while on the same thread, the
// copy is of that one's token, so both sets stay enabled. It is not for a thread that impersonates a client: Windows
// judges the opening of the process's token by the client's, so mostly nothing is switched, the privileges are not
// enabled, and the thread goes on as the client.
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
