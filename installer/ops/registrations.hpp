// What an installation writes into the registry about itself. A remover never fails, and deletes only what points to
// the installation that it is given, so that another one keeps what is its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/ops/installation.hpp"
#include "installer/ops/place.hpp"

namespace ops {

inline constexpr std::string_view installed_programs_key = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall)";

// A value that names the installation, as it read while the installation was whole. It is taken away later, and only
// while it still reads so: with the key `tree` and all below it, or alone where that is empty.
struct RegistryMark {
  HKEY root;
  std::string key;
  std::string name;
  std::string text;
  std::string tree;

  void remove() const;
};

Result<> register_url_protocol(const Installation& installation);
// With every browser that the extension runs in.
Result<> register_native_hosts(const Installation& installation);
// The entry in Add/Remove Programs.
Result<> write_uninstall_entry(const Installation& installation, std::string_view version, std::uint64_t total_size);

// The URL protocol, the browsers' hosts and the application's autostart value that name the installation's folder,
// however they spell it.
std::vector<RegistryMark> find_integration(const Installation& installation, const Place& place);
// The entry in Add/Remove Programs and the keys in which older versions noted the folder, where they name it.
std::vector<RegistryMark> find_uninstall_entry(const Installation& installation, const Place& place);

// The registered folder, or else the default one, where it holds an installation, as the door settles it. Fails where
// that installation lies where an elevated run may not act on it.
Result<std::optional<Installation>> find_installation(InstallScope scope);

}  // namespace ops
