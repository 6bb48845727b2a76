// One installation of the product: its folder, whom it is for, and the names of what it holds.
#pragma once

#include <windows.h>

#include <string_view>

#include "installer/ops/settled_folder.hpp"
#include "installer/payload/manifest.hpp"

namespace ops {

using payload::desktop_program;
using payload::record_name;
using payload::uninstall_program;
inline constexpr std::string_view cli_program = "quenderwick.exe";
inline constexpr std::string_view service_program = "quenderwick-tun-service.exe";
inline constexpr std::string_view wintun_library = "wintun.dll";
inline constexpr std::string_view chrome_host_manifest = "browser-host-chrome.json";
inline constexpr std::string_view firefox_host_manifest = "browser-host-firefox.json";

// What older versions left in the folder.
inline constexpr std::string_view legacy_bridge_program = "qw-client-bridge.exe";
inline constexpr std::string_view legacy_service_program = "QuenderwickTunService.exe";
inline constexpr std::string_view legacy_path_script = "cli-path.ps1";

enum class InstallScope { current_user, all_users };

inline HKEY registry_root(InstallScope scope) {
  return scope == InstallScope::all_users ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

inline const char* scope_switch(InstallScope scope) {
  return scope == InstallScope::all_users ? "--all-users" : "--current-user";
}

struct Installation {
  SettledFolder dir;
  InstallScope scope = InstallScope::current_user;

  bool all_users() const { return scope == InstallScope::all_users; }
  Path exe() const { return dir / desktop_program; }
};

}  // namespace ops
