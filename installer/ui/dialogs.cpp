#include "installer/ui/dialogs.hpp"

#include <shlobj.h>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/com.hpp"
#include "product.hpp"

namespace ui {

void show_error_box(std::string_view text) {
  MessageBoxW(nullptr, base::to_wide(text).c_str(), base::to_wide(product::name).c_str(), MB_ICONERROR);
}

std::optional<win::Path> choose_install_folder(HWND owner) {
  const win::ComApartment apartment;
  BROWSEINFOW dialog = {.hwndOwner = owner,
                        .lpszTitle = L"Выберите папку установки Quenderwick VPN",
                        .ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE};
  const win::Owner<PIDLIST_ABSOLUTE, CoTaskMemFree> item(SHBrowseForFolderW(&dialog));
  wchar_t units[MAX_PATH + 1] = {};
  if (!item || !SHGetPathFromIDListW(item.get(), units)) return std::nullopt;

  const win::Path chosen{std::wstring(units)};
  return base::equals_ignore_ascii_case(chosen.name(), product::name) ? chosen : chosen / product::name;
}

}  // namespace ui
