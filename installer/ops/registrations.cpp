#include "installer/ops/registrations.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/win/search_path.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/registry.hpp"
#include "product.hpp"

namespace ops {
namespace {

constexpr std::string_view url_class_key = R"(Software\Classes\quenderwick)";
constexpr std::string_view url_icon_key = R"(Software\Classes\quenderwick\DefaultIcon)";
constexpr std::string_view url_command_key = R"(Software\Classes\quenderwick\shell\open\command)";
constexpr std::string_view uninstall_key = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenderwick VPN)";
constexpr std::string_view location_key = R"(Software\quenderwick\Quenderwick VPN)";
constexpr std::string_view autostart_key = R"(Software\Microsoft\Windows\CurrentVersion\Run)";

struct Browser {
  std::string_view key;
  std::string_view manifest;

  std::string host_key() const {
    return fmt::format(R"(Software\{}\NativeMessagingHosts\net.quenderwick.desktop)", key);
  }
};

constexpr Browser browsers[] = {
    {R"(Google\Chrome)", chrome_host_manifest},  {"Chromium", chrome_host_manifest},
    {R"(Microsoft\Edge)", chrome_host_manifest}, {R"(BraveSoftware\Brave-Browser)", chrome_host_manifest},
    {"Vivaldi", chrome_host_manifest},           {R"(Yandex\YandexBrowser)", chrome_host_manifest},
    {"Mozilla", firefox_host_manifest},
};

// A value in which this version or an older one notes the install folder.
struct Location {
  std::string_view key;
  std::string_view name;

  std::optional<Path> read(HKEY root) const {
    const auto text = read_registry_string_at(root, key, name);
    return text ? std::optional(Path(win::trim_quotes(*text))) : std::nullopt;
  }
};

constexpr Location locations[] = {
    {uninstall_key, "InstallLocation"},
    {location_key, ""},
    {R"(Software\Quenderwick VPN\Quenderwick VPN)", ""},
};

std::string icon_of(const Installation& installation) {
  return fmt::format(R"("{}",0)", installation.exe());
}

std::string url_command_of(const Installation& installation) {
  return fmt::format(R"("{}" "%1")", installation.exe());
}

bool default_value_is(HKEY root, std::string_view key, std::string_view expected) {
  const auto text = read_registry_string_at(root, key);
  return text && base::equals_ignore_ascii_case(*text, expected);
}

Path program_of(std::string_view command) {
  command = base::trim(command);
  if (command.starts_with('"')) return Path(base::split(command, '"')[1]);
  return Path(command.substr(0, command.find_first_of(" \t\r\n")));
}

// A registered folder that holds an installation, as the door settles it.
Result<std::optional<Installation>> take_found(const Path& dir, InstallScope scope) {
  const win::FinalFolder found = TRY(settle_folder(dir));
  if (!counts_as_users_own(found, scope)) return fail(out_of_reach(dir));
  return Installation{found.path, scope};
}

}  // namespace

Result<> register_url_protocol(const Installation& installation) {
  const HKEY root = registry_root(installation.scope);
  const win::RegistryKey url_class = TRY(create_registry_key(root, url_class_key));
  TRY(write_registry_string(url_class, "", fmt::format("URL:{} protocol", product::desktop_id)));
  TRY(write_registry_string(url_class, "URL Protocol", ""));
  TRY(write_registry_default(root, url_icon_key, icon_of(installation)));
  return write_registry_default(root, url_command_key, url_command_of(installation));
}

void unregister_url_protocol(const Installation& installation) {
  const HKEY root = registry_root(installation.scope);
  if (default_value_is(root, url_command_key, url_command_of(installation))) {
    win::remove_registry_tree(root, url_class_key).ignore();
  }
}

Result<> register_native_hosts(const Installation& installation) {
  const HKEY root = registry_root(installation.scope);
  for (const Browser& browser : browsers) {
    TRY(write_registry_default(root, browser.host_key(), (installation.dir / browser.manifest).text()));
  }
  return {};
}

void unregister_native_hosts(const Installation& installation) {
  const HKEY root = registry_root(installation.scope);
  for (const Browser& browser : browsers) {
    if (default_value_is(root, browser.host_key(), (installation.dir / browser.manifest).text())) {
      win::remove_registry_tree(root, browser.host_key()).ignore();
    }
  }
}

Result<> write_uninstall_entry(const Installation& installation, std::string_view version, std::uint64_t total_size) {
  const std::string dir = installation.dir.text();
  const std::string icon = icon_of(installation);
  const std::string uninstall =
      fmt::format(R"("{}" --uninstall {})", installation.dir / uninstall_program, scope_switch(installation.scope));
  const std::string quiet_uninstall = uninstall + " /S";
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"DisplayName", product::name},
      {"DisplayVersion", version},
      {"Publisher", product::name},
      {"DisplayIcon", icon},
      {"InstallLocation", dir},
      {"UninstallString", uninstall},
      {"QuietUninstallString", quiet_uninstall},
      {"URLInfoAbout", product::web_address},
  };

  const HKEY root = registry_root(installation.scope);
  const win::RegistryKey entry = TRY(create_registry_key(root, uninstall_key));
  for (const auto& [name, text] : texts) TRY(write_registry_string(entry, name, text));
  TRY(set_registry_dword(entry, "NoModify", 1));
  TRY(set_registry_dword(entry, "NoRepair", 1));
  TRY(set_registry_dword(entry, "EstimatedSize", std::max<DWORD>(total_size / 1024, 1)));
  return write_registry_default(root, location_key, dir);
}

void remove_uninstall_entry(const Installation& installation) {
  const HKEY root = registry_root(installation.scope);
  for (const Location& location : locations) {
    const auto dir = location.read(root);
    if (dir && same_place(*dir, installation.dir)) win::remove_registry_tree(root, location.key).ignore();
  }
}

Result<std::optional<Installation>> find_installation(InstallScope scope) {
  for (const Location& location : locations) {
    const auto dir = location.read(registry_root(scope));
    if (dir && dir->is_absolute() && confirm_installation(*dir)) return take_found(*dir, scope);
  }
  const Path fallback = default_install_dir(scope);
  if (!confirm_installation(fallback)) return std::nullopt;
  return take_found(fallback, scope);
}

void remove_autostart_entry(const Installation& installation) {
  const auto key = win::RegistryKey::open(HKEY_CURRENT_USER, autostart_key, KEY_SET_VALUE | KEY_QUERY_VALUE);
  const auto command = key ? key->read_text(product::name) : std::nullopt;
  if (command && same_place(program_of(*command), installation.exe())) key->remove(product::name).ignore();
}

}  // namespace ops
