// What this release of the service speaks and whom it trusts. Installations, clients and records are measured by these.
#pragma once

#include <cstdint>
#include <string_view>

namespace foundation {

inline constexpr std::uint16_t current_protocol = 35;

// Old enough clients may still say hello, and their runs may still be stopped.
constexpr bool is_known_protocol(std::uint16_t protocol) {
  return protocol >= 3 && protocol <= current_protocol;
}

// The only source of trust that this service knows: the minisign key of the desktop application's updater.
inline constexpr std::string_view release_authority = "tauri-updater-minisign-v1";

}  // namespace foundation
