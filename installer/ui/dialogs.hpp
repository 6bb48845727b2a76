// The two dialogs that the system provides.
#pragma once

#include <windows.h>

#include <optional>
#include <string_view>

#include "common/win/path.hpp"

namespace ui {

void show_error_box(std::string_view text);

// The product's own folder within the one that the user picks; nothing when the user cancels.
std::optional<win::Path> choose_install_folder(HWND owner);

}  // namespace ui
