// Registry keys and values. What is absent is a not-found error (see `is_not_found`).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/win/handle.hpp"

namespace win {

struct RegistryValue {
  DWORD type;
  std::string bytes;

  static RegistryValue from_text(std::wstring_view units, DWORD type = REG_SZ);
  static RegistryValue from_dword(DWORD number);

  // Nothing where the value is of another type. A text ends at its first NUL and is not expanded.
  std::optional<std::wstring> text() const;
  std::optional<DWORD> dword() const;

  bool is_text() const { return type == REG_SZ || type == REG_EXPAND_SZ; }
  // For a text that is to be written back: all of it but the closing NULs, or nothing where it is not well formed.
  std::optional<std::string> whole_text() const;

  bool operator==(const RegistryValue&) const = default;
};

class RegistryKey {
 public:
  static Result<RegistryKey> open(HKEY parent, std::string_view path, REGSAM access = KEY_READ);
  // `security` applies only where the key is made here.
  static Result<RegistryKey> create(HKEY parent, std::string_view path, REGSAM access = KEY_READ | KEY_WRITE,
                                    DWORD options = REG_OPTION_NON_VOLATILE, SECURITY_ATTRIBUTES* security = nullptr);
  // For reading and writing a key whose access list forbids it, by the backup and restore privileges.
  static Result<RegistryKey> open_as_backup_operator(HKEY parent, std::string_view path);

  HKEY get() const { return key_.get(); }

  // The empty name is the key's default value.
  Result<RegistryValue> read(std::string_view name) const;
  Result<> write(std::string_view name, const RegistryValue& value) const;
  Result<> remove(std::string_view name) const;

  // Nothing where the value cannot be read or is no text.
  std::optional<std::string> read_text(std::string_view name) const;

  Result<std::vector<std::string>> value_names() const;
  Result<std::vector<std::string>> subkey_names() const;

 private:
  Owner<HKEY, RegCloseKey> key_;
};

// The key with all that lies under it.
Result<> remove_registry_tree(HKEY parent, std::string_view path);

}  // namespace win
