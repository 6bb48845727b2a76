#include "installer/ui/dialogs.hpp"

#include <objbase.h>
#include <shlobj.h>

#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/handle.hpp"

namespace ui {

void show_error_box(std::string_view text) {
  MessageBoxW(nullptr, base::to_wide(text).c_str(), L"Quenderwick VPN", MB_ICONERROR);
}

std::optional<win::Path> choose_install_folder(HWND owner) {
  const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  const base::ScopeExit leave_apartment([initialized] {
    if (initialized) CoUninitialize();
  });

  BROWSEINFOW dialog = {.hwndOwner = owner,
                        .lpszTitle = L"Выберите папку установки Quenderwick VPN",
                        .ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE};
  const win::Owner<PIDLIST_ABSOLUTE, CoTaskMemFree> item(SHBrowseForFolderW(&dialog));
  wchar_t units[MAX_PATH + 1] = {};
  if (!item || !SHGetPathFromIDListW(item.get(), units)) return std::nullopt;

  constexpr std::string_view product_folder = "Quenderwick VPN";
  const win::Path chosen{std::wstring(units)};
  return base::equals_ignore_ascii_case(chosen.name(), product_folder) ? chosen : chosen / product_folder;
}

}  // namespace ui
