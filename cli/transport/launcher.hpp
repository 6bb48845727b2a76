// Finds the desktop application and starts it, hidden.
#pragma once

#include "cli/commands/error.hpp"

namespace transport {

enum class Launcher { command_line, native_host };

// Success says only that the process exists: its pipe comes later, if at all.
commands::Outcome<> launch_desktop_app(Launcher launcher);

}  // namespace transport
