// The two values of the multimedia scheduler in the registry.
#pragma once

#include "common/win/registry.hpp"
#include "service/lanes/system_tuning/journal.hpp"

namespace system_tuning {

// The key is Windows' own, and is never created.
Result<win::RegistryKey> open_system_profile();

// The values that are not yet as the lane wants them. One that could not be put back exactly is logged and left out.
std::vector<JournalValue> plan_multimedia_values(const win::RegistryKey& key);
// Writes what the journal, which is already on disk, announces. A value that cannot be written leaves the journal.
void write_multimedia_values(const win::RegistryKey& key, Journal& journal);
bool multimedia_values_in_force();

// Fails only when another attempt may do better. What someone else has changed, or Windows forbids, is left as it is.
Result<> restore_registry_value(const Result<win::RegistryKey>& key, const JournalValue& value);

}  // namespace system_tuning
