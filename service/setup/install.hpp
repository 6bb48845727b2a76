// Installs this very executable as the service, or upgrades to it, for the desktop application that ships it.
#pragma once

#include <span>
#include <string>

#include "common/base/result.hpp"

namespace setup {

// Takes "--client-pid" and the application's process ID. It leaves the service registered and stopped, for its client
// to start. When it fails, the installation that it found is still there, unless the error says otherwise.
Result<> install_for_client(std::span<const std::wstring> arguments, bool elevated);

}  // namespace setup
