#include "service/lanes/system_tuning/multimedia.hpp"

#include <algorithm>

#include "service/foundation/log.hpp"
#include "service/lanes/system_tuning/settings.hpp"

namespace system_tuning {
namespace {

using foundation::append_service_log;
using win::RegistryKey;
using win::RegistryValue;

// Nothing when the value does not exist.
Result<std::optional<RegistryValue>> read_registry_value(const RegistryKey& key, std::string_view name) {
  auto value = win::if_found(key.read(name));
  if (!value) return fail("system tuning: {} read failed ({})", name, value.error().code);
  return value;
}

Result<> leave_refused(const JournalValue& value) {
  append_service_log("system tuning: {} restore refused ({}), left as is", value.name, ERROR_ACCESS_DENIED);
  return {};
}

}  // namespace

Result<RegistryKey> open_system_profile() {
  auto key =
      RegistryKey::open(HKEY_LOCAL_MACHINE, system_profile_key, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY);
  if (!key) key.error().message = fmt::format("system tuning: SystemProfile key open failed ({})", key.error().code);
  return key;
}

std::vector<JournalValue> plan_multimedia_values(const RegistryKey& key) {
  std::vector<JournalValue> changes;
  for (const auto& [name, wanted] : system_profile_values) {
    const auto found = read_registry_value(key, name);
    if (!found) {
      append_service_log("system tuning: skipped: {}", found.error());
    } else if (!*found) {
      changes.push_back({std::string(name), std::nullopt, wanted});
    } else if (const auto original = (*found)->dword(); !original) {
      append_service_log("system tuning: skipped: {} is not a DWORD", name);
    } else if (*original != wanted) {
      changes.push_back({std::string(name), *original, wanted});
    }
  }
  return changes;
}

void write_multimedia_values(const RegistryKey& key, Journal& journal) {
  const auto write_fails = [&](const JournalValue& value) {
    const auto written = lanes::write_applied(key, value);
    if (!written) append_service_log("system tuning: skipped: {} write failed ({})", value.name, written.error().code);
    return !written;
  };
  if (std::erase_if(journal.values, write_fails) != 0) write_journal_or_log(journal);
}

bool multimedia_values_in_force() {
  const auto key = open_system_profile();
  return key && std::ranges::all_of(system_profile_values, [&](const SystemProfileValue& value) {
           return key->read(value.name).ok() == RegistryValue::from_dword(value.wanted);
         });
}

Result<> restore_registry_value(const Result<RegistryKey>& key, const JournalValue& value) {
  if (!key) return key.error().code == ERROR_ACCESS_DENIED ? leave_refused(value) : fail(key.error());
  if (TRY(read_registry_value(*key, value.name)) != RegistryValue::from_dword(value.applied)) {
    append_service_log("system tuning: {} was changed by someone else, left as is", value.name);
    return {};
  }
  const auto written = lanes::write_original(*key, value);
  if (written) return {};
  if (written.error().code == ERROR_ACCESS_DENIED) return leave_refused(value);
  return fail("system tuning: {} write failed ({})", value.name, written.error().code);
}

}  // namespace system_tuning
