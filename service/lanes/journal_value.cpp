#include "service/lanes/journal_value.hpp"

namespace lanes {

Result<std::optional<win::RegistryValue>> read_if_present(const win::RegistryKey& key, std::string_view name) {
  auto value = key.read(name);
  if (!value && value.error().code == ERROR_FILE_NOT_FOUND) return std::nullopt;
  return TRY(value);
}

Result<> write_applied(const win::RegistryKey& key, const JournalValue& value) {
  return key.write(value.name, win::RegistryValue::from_dword(value.applied));
}

Result<> write_original(const win::RegistryKey& key, const JournalValue& value) {
  if (value.original) return key.write(value.name, win::RegistryValue::from_dword(*value.original));
  const auto removed = key.remove(value.name);
  return !removed && removed.error().code == ERROR_FILE_NOT_FOUND ? Result<>() : removed;
}

}  // namespace lanes
