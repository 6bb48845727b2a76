// The application's shortcuts in the Start menu and on the desktop.
#pragma once

#include <string>
#include <vector>

#include "installer/ops/installation.hpp"
#include "installer/ops/place.hpp"
#include "installer/ops/processes.hpp"

namespace ops {

// One that an elevated run for its user may not write where the user's settings put its folder is left out.
Result<Warning> create_shortcuts(const Installation& installation, bool on_desktop);
// A shortcut in `folder` that leads to the installation's application, as its file read while the installation was
// whole.
struct ShortcutMark {
  Path folder;
  std::string bytes;
};

// Those that lead to the installation's application, however they spell its folder.
std::vector<ShortcutMark> find_shortcuts(const Installation& installation, const Place& place);
// Deletes each that still holds what was read, and the folder that older versions gave them where it is then empty.
void remove_shortcuts(const Installation& installation, const std::vector<ShortcutMark>& found);

}  // namespace ops
