// What an installation writes into the registry about itself. A remover never fails, and deletes only what points to
// the installation that it is given, so that another one keeps what is its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "installer/ops/installation.hpp"

namespace ops {

inline constexpr std::string_view installed_programs_key = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall)";

Result<> register_url_protocol(const Installation& installation);
void unregister_url_protocol(const Installation& installation);

// With every browser that the extension runs in.
Result<> register_native_hosts(const Installation& installation);
void unregister_native_hosts(const Installation& installation);

// The entry in Add/Remove Programs.
Result<> write_uninstall_entry(const Installation& installation, std::string_view version, std::uint64_t total_size);
void remove_uninstall_entry(const Installation& installation);

// The registered folder, or else the default one, where it holds an installation, as the door settles it. Fails where
// that installation lies where an elevated run may not act on it.
Result<std::optional<Installation>> find_installation(InstallScope scope);

// The application itself writes this one.
void remove_autostart_entry(const Installation& installation);

}  // namespace ops
