// The service runs only as the very file that its install recorded.
#pragma once

#include "service/foundation/install_metadata.hpp"

namespace host {

Result<foundation::InstallMetadata> check_own_installation();

}  // namespace host
