// The application's shortcuts in the Start menu and on the desktop.
#pragma once

#include "installer/ops/installation.hpp"
#include "installer/ops/processes.hpp"

namespace ops {

// One that an elevated run for its user may not write where the user's settings put its folder is left out.
Result<Warning> create_shortcuts(const Installation& installation, bool on_desktop);
// Only those that lead to this installation.
void remove_shortcuts(const Installation& installation);

}  // namespace ops
