// The registry, with its failures put into the user's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/win/registry.hpp"

namespace ops {

struct RegistryString {
  std::string text;
  DWORD type;
};

Result<win::RegistryKey> create_registry_key(HKEY root, std::string_view subkey);

// The empty name is the key's default value.
Result<> write_registry_string(const win::RegistryKey& key, std::string_view name, std::string_view text,
                               DWORD type = REG_SZ);
Result<> set_registry_dword(const win::RegistryKey& key, std::string_view name, DWORD number);
// Nothing when there is no such value.
Result<std::optional<RegistryString>> read_registry_string(const win::RegistryKey& key, std::string_view name);

// Creates the key and sets its default value.
Result<> write_registry_default(HKEY root, std::string_view subkey, std::string_view text);
// Nothing when it cannot be read, for whatever reason.
std::optional<std::string> read_registry_string_at(HKEY root, std::string_view subkey, std::string_view name = "");

}  // namespace ops
