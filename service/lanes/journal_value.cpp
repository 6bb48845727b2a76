/*
 * Writes a journal entry's numbers to the registry; an original of 0 is written back, since only
 * an absent one leads to deletion.
 */
#include "service/lanes/journal_value.hpp"

namespace lanes {

Result<> write_applied(const win::RegistryKey& key, const JournalValue& value) {
  return key.write(value.name, win::RegistryValue::from_dword(value.applied));
}

Result<> write_original(const win::RegistryKey& key, const JournalValue& value) {
  if (value.original) return key.write(value.name, win::RegistryValue::from_dword(*value.original));
  return win::unless_missing(key.remove(value.name));
}

}  // namespace lanes
