// The application's shortcuts in the Start menu and on the desktop.
#pragma once

#include "installer/ops/installation.hpp"

namespace ops {

Result<> create_shortcuts(const Installation& installation, bool on_desktop);
// Only those that lead to this installation.
void remove_shortcuts(const Installation& installation);

}  // namespace ops
