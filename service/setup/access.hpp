// Who, beside LocalSystem and the Administrators, may read the installed files and start the service.
#pragma once

#include <optional>
#include <string>

#include "common/base/result.hpp"
#include "service/foundation/file_security.hpp"

namespace setup {

// Every interactive user, unless an older installation is being put back for the one account that owned it.
struct Readers {
  std::optional<std::string> only_sid;

  std::string service_sddl() const { return fmt::format("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x20095;;;{})", trustee()); }

  // What the readers may read of the folder is its list alone: a record that the service writes there later is nobody
  // else's to open, since one who can read a file can open it with no sharing, and so keep the service from reading it.
  std::string folder_sddl() const {
    return fmt::format("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;{})", trustee());
  }

  // The executable and its metadata.
  std::string shared_file_sddl() const {
    return fmt::format("{}(A;;0x1200a9;;;{})", foundation::private_file_sddl, trustee());
  }

  // Records and logs: the readers learn what they need of the tunnel through the pipe, in an installation for one
  // account as in any other.
  std::string other_file_sddl() const { return std::string(foundation::private_file_sddl); }

  std::string trustee() const { return only_sid.value_or("IU"); }
};

inline const Readers interactive_users;

}  // namespace setup
