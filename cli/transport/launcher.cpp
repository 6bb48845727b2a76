#include "cli/transport/launcher.hpp"

#include <cstring>

#include "common/base/unicode.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/registry.hpp"
#include "common/win/spawn.hpp"
#include "common/win/token.hpp"
#include "product.hpp"

namespace transport {
namespace {

using commands::Outcome;
using commands::unavailable;

// A copy of this program in a folder of this name serves browsers alone, and has no application beside it.
constexpr std::string_view browser_host_folder = "Quenderwick Browser Host";
constexpr std::string_view browser_host_owner_key = R"(Software\Quenderwick\BrowserHostOwner)";

// The text as the application wrote it, up to 32,767 units: a path may hold units that are no valid Unicode, and a
// zero inside stays, so that it can never make two different values alike.
Outcome<std::wstring> read_machine_string_value(std::string_view key_path, std::string_view name) {
  constexpr std::size_t limit = 32'768;  // in units, the terminating zero included
  const auto key = win::RegistryKey::open(HKEY_LOCAL_MACHINE, key_path);
  if (!key) return fail(unavailable());
  const auto value = key->read(name);
  if (!value || value->type != REG_SZ || value->bytes.size() < sizeof(wchar_t)) return fail(unavailable());

  std::wstring units(value->bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(units.data(), value->bytes.data(), units.size() * sizeof(wchar_t));
  if (units.back() != L'\0') units.push_back(L'\0');  // as the system ends a text that was stored without its zero
  if (units.size() > limit) return fail(unavailable());
  units.pop_back();
  return units;
}

Outcome<win::Path> find_registered_desktop_app() {
  const std::wstring owner = TRY(read_machine_string_value(browser_host_owner_key, "Owner"));
  const auto own_sid = win::process_user_sid(GetCurrentProcess());
  if (!own_sid) return fail(unavailable());
  if (base::to_utf8(owner) != *own_sid) {
    return fail(unavailable("Откройте приложение Quenderwick вручную под своей учётной записью"));
  }

  win::Path desktop(TRY(read_machine_string_value(browser_host_owner_key, "Desktop")));
  if (!desktop.is_absolute() || !win::is_file(desktop)) return fail(unavailable());
  return desktop;
}

Outcome<win::Path> find_desktop_app(Launcher launcher) {
  const auto own = win::current_exe();
  if (!own) return fail(unavailable());
  const win::Path folder = own->parent();
  win::Path beside = folder / product::desktop_program;
  if (launcher == Launcher::native_host && folder.name() == browser_host_folder && !win::is_file(beside)) {
    return find_registered_desktop_app();
  }
  return beside;
}

// It gets none of our handles: holding a browser's or a script's pipe, it would keep them waiting for its end.
Result<win::Child> start_detached(const win::Path& program, DWORD flags) {
  const win::Handle nowhere = TRY(win::open_file(win::Path("NUL")));
  return win::spawn({.program = program,
                     .arguments = {"--quenderwick-cli-launch"},
                     .flags = CREATE_NO_WINDOW | flags,
                     .input = nowhere.get()});
}

}  // namespace

Outcome<> launch_desktop_app(Launcher launcher) {
  const win::Path program = TRY(find_desktop_app(launcher));
  if (launcher == Launcher::command_line) {
    if (!start_detached(program, 0)) return fail(unavailable());
  } else if (!start_detached(program, CREATE_BREAKAWAY_FROM_JOB)) {
    // No second try inside the browser's job: there the VPN would end with the browser.
    return fail(unavailable("Не удалось запустить Quenderwick отдельно от браузера — откройте приложение вручную"));
  }
  return {};
}

}  // namespace transport
