#include "common/win/registry.hpp"

#include <cstring>

#include "common/base/bytes.hpp"
#include "common/base/unicode.hpp"
#include "common/win/privilege.hpp"

namespace win {
namespace {

using base::to_wide;

std::wstring to_units(std::string_view bytes) {
  std::wstring units((bytes.size() + 1) / sizeof(wchar_t), L'\0');
  std::memcpy(units.data(), bytes.data(), bytes.size());
  return units;
}

// `enumerate` is called with an index, a buffer and that buffer's length.
template <class Enumerate>
Result<std::vector<std::string>> list_names(Enumerate enumerate) {
  std::vector<std::string> names;
  std::wstring units(16'384, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = units.size();
    const LSTATUS status = enumerate(index, units.data(), &length);
    if (status == ERROR_NO_MORE_ITEMS) return names;
    TRY(check_status(status));
    names.push_back(base::to_utf8({units.data(), length}));
  }
}

}  // namespace

RegistryValue RegistryValue::from_text(std::wstring_view units, DWORD type) {
  RegistryValue value{type};
  for (const wchar_t unit : units) base::append_le<std::uint16_t>(value.bytes, unit);
  base::append_le<std::uint16_t>(value.bytes, 0);
  return value;
}

RegistryValue RegistryValue::from_dword(DWORD number) {
  RegistryValue value{REG_DWORD};
  base::append_le(value.bytes, number);
  return value;
}

std::optional<std::wstring> RegistryValue::text() const {
  if (!is_text()) return std::nullopt;
  const std::wstring units = to_units(bytes);
  return units.substr(0, units.find(L'\0'));
}

std::optional<std::string> RegistryValue::whole_text() const {
  const std::wstring units = to_units(bytes);
  return base::to_utf8_strict(units.substr(0, units.find_last_not_of(L'\0') + 1));
}

std::optional<DWORD> RegistryValue::dword() const {
  if (type != REG_DWORD || bytes.size() != sizeof(DWORD)) return std::nullopt;
  return base::read_le<DWORD>(bytes);
}

Result<RegistryKey> RegistryKey::open(HKEY parent, std::string_view path, REGSAM access) {
  RegistryKey opened;
  TRY(check_status(RegOpenKeyExW(parent, to_wide(path).c_str(), 0, access, opened.key_.put())));
  return opened;
}

Result<RegistryKey> RegistryKey::create(HKEY parent, std::string_view path, REGSAM access, DWORD options,
                                        SECURITY_ATTRIBUTES* security) {
  RegistryKey created;
  TRY(check_status(RegCreateKeyExW(parent, to_wide(path).c_str(), 0, nullptr, options, access, security,
                                   created.key_.put(), nullptr)));
  return created;
}

Result<RegistryKey> RegistryKey::open_as_backup_operator(HKEY parent, std::string_view path) {
  const ScopedPrivilege backup_and_restore({SE_BACKUP_NAME, SE_RESTORE_NAME});
  RegistryKey opened;
  TRY(check_status(RegCreateKeyExW(parent, to_wide(path).c_str(), 0, nullptr, REG_OPTION_BACKUP_RESTORE,
                                   KEY_READ | KEY_WRITE, nullptr, opened.key_.put(), nullptr)));
  return opened;
}

Result<RegistryValue> RegistryKey::read(std::string_view name) const {
  RegistryValue value{REG_NONE, std::string(256, '\0')};
  LSTATUS status = ERROR_MORE_DATA;
  while (status == ERROR_MORE_DATA) {
    DWORD size = value.bytes.size();
    status = RegQueryValueExW(get(), to_wide(name).c_str(), nullptr, &value.type,
                              reinterpret_cast<BYTE*>(value.bytes.data()), &size);
    value.bytes.resize(size);
  }
  TRY(check_status(status));
  return value;
}

Result<> RegistryKey::write(std::string_view name, const RegistryValue& value) const {
  return check_status(RegSetValueExW(get(), to_wide(name).c_str(), 0, value.type,
                                     reinterpret_cast<const BYTE*>(value.bytes.data()), value.bytes.size()));
}

Result<> RegistryKey::remove(std::string_view name) const {
  return check_status(RegDeleteValueW(get(), to_wide(name).c_str()));
}

std::optional<std::string> RegistryKey::read_text(std::string_view name) const {
  const auto value = read(name);
  const auto units = value ? value->text() : std::nullopt;
  return units ? std::optional(base::to_utf8(*units)) : std::nullopt;
}

Result<std::vector<std::string>> RegistryKey::value_names() const {
  return list_names([this](DWORD index, wchar_t* units, DWORD* length) {
    return RegEnumValueW(get(), index, units, length, nullptr, nullptr, nullptr, nullptr);
  });
}

Result<std::vector<std::string>> RegistryKey::subkey_names() const {
  return list_names([this](DWORD index, wchar_t* units, DWORD* length) {
    return RegEnumKeyExW(get(), index, units, length, nullptr, nullptr, nullptr, nullptr);
  });
}

Result<> remove_registry_tree(HKEY parent, std::string_view path) {
  return check_status(RegDeleteTreeW(parent, to_wide(path).c_str()));
}

}  // namespace win
