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

// A value in which this version or an older one notes the install folder, and the key that goes with it.
struct Location {
  std::string_view key;
  std::string_view name;

  std::optional<std::string> read(HKEY root) const { return read_registry_string_at(root, key, name); }
};

constexpr Location locations[] = {
    {uninstall_key, "InstallLocation"},
    {location_key, ""},
    {R"(Software\Quenderwick VPN\Quenderwick VPN)", ""},
};

Path folder_in(std::string_view text) {
  return Path(win::trim_quotes(text));
}

std::string icon_of(const Installation& installation) {
  return fmt::format(R"("{}",0)", installation.exe());
}

std::string url_command_of(const Path& program) {
  return fmt::format(R"("{}" "%1")", program);
}

Path program_of(std::string_view command) {
  command = base::trim(command);
  if (command.starts_with('"')) return Path(base::split(command, '"')[1]);
  return Path(command.substr(0, command.find_first_of(" \t\r\n")));
}

// The command that an install writes, for the program that it names.
bool is_url_command_of_place(std::string_view command, const Place& place) {
  const Path program = program_of(command);
  return base::equals_ignore_ascii_case(command, url_command_of(program)) && place.holds(program, desktop_program);
}

// A registered folder that holds an installation, as the door settles it.
Result<std::optional<Installation>> take_found(const Path& dir, InstallScope scope) {
  SettledFolder found = TRY(settle(dir));
  if (!counts_as_users_own(found, scope)) return fail(out_of_reach(dir));
  return Installation{std::move(found), scope};
}

}  // namespace

Result<> register_url_protocol(const Installation& installation) {
  const HKEY root = registry_root(installation.scope);
  const win::RegistryKey url_class = TRY(create_registry_key(root, url_class_key));
  TRY(write_registry_string(url_class, "", fmt::format("URL:{} protocol", product::desktop_id)));
  TRY(write_registry_string(url_class, "URL Protocol", ""));
  TRY(write_registry_default(root, url_icon_key, icon_of(installation)));
  return write_registry_default(root, url_command_key, url_command_of(installation.exe()));
}

Result<> register_native_hosts(const Installation& installation) {
  const HKEY root = registry_root(installation.scope);
  for (const Browser& browser : browsers) {
    TRY(write_registry_default(root, browser.host_key(), (installation.dir / browser.manifest).text()));
  }
  return {};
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

Result<std::optional<Installation>> find_installation(InstallScope scope) {
  for (const Location& location : locations) {
    const auto text = location.read(registry_root(scope));
    const auto dir = text ? std::optional(folder_in(*text)) : std::nullopt;
    if (dir && dir->is_absolute() && confirm_installation(*dir)) return take_found(*dir, scope);
  }
  const Path fallback = default_install_dir(scope);
  if (!confirm_installation(fallback)) return std::nullopt;
  return take_found(fallback, scope);
}

void RegistryMark::remove() const {
  if (read_registry_string_at(root, key, name) != text) return;
  if (!tree.empty()) {
    win::remove_registry_tree(root, tree).ignore();
  } else if (const auto held = win::RegistryKey::open(root, key, KEY_SET_VALUE | KEY_QUERY_VALUE)) {
    held->remove(name).ignore();
  }
}

std::vector<RegistryMark> find_integration(const Installation& installation, const Place& place) {
  const HKEY root = registry_root(installation.scope);
  std::vector<RegistryMark> found;
  if (const auto command = read_registry_string_at(root, url_command_key)) {
    if (is_url_command_of_place(*command, place)) {
      found.push_back({root, std::string(url_command_key), "", *command, std::string(url_class_key)});
    }
  }
  for (const Browser& browser : browsers) {
    const auto manifest = read_registry_string_at(root, browser.host_key());
    if (manifest && place.holds(Path(*manifest), browser.manifest)) {
      found.push_back({root, browser.host_key(), "", *manifest, browser.host_key()});
    }
  }
  // The application itself writes this one, for its user alone.
  const auto command = read_registry_string_at(HKEY_CURRENT_USER, autostart_key, product::name);
  if (command && place.holds(program_of(*command), desktop_program)) {
    found.push_back({HKEY_CURRENT_USER, std::string(autostart_key), std::string(product::name), *command, ""});
  }
  return found;
}

std::vector<RegistryMark> find_uninstall_entry(const Installation& installation, const Place& place) {
  const HKEY root = registry_root(installation.scope);
  std::vector<RegistryMark> found;
  for (const Location& location : locations) {
    const auto text = location.read(root);
    if (text && place.is(folder_in(*text))) {
      found.push_back({root, std::string(location.key), std::string(location.name), *text, std::string(location.key)});
    }
  }
  return found;
}

}  // namespace ops
