// This service takes over no tunnel of an older protocol. Before such a service is replaced it gets one run to settle
// its records; what then remains is deleted, each record only once nothing that it names is alive.
#pragma once

#include "service/setup/previous_install.hpp"

namespace setup {

// Does nothing unless the installation is of an older protocol and has left tunnel records. On success none is left.
Result<> replace_running_service(const Installation& backed_up);

}  // namespace setup
