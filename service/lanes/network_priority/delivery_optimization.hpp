// The two registry values that keep Windows' own downloads from taking the whole line, and the keys that hold policies.
#pragma once

#include <string_view>
#include <vector>

#include "service/lanes/journal_value.hpp"

namespace network_priority {

inline constexpr std::string_view delivery_key = R"(SOFTWARE\Policies\Microsoft\Windows\DeliveryOptimization)";
inline constexpr std::string_view qos_key = R"(SOFTWARE\Policies\Microsoft\Windows\QoS)";

using lanes::JournalValue;
using JournalValues = std::vector<JournalValue>;

// Whether the lane would ever write that number to that name.
bool is_lane_limit(const JournalValue& value);

// A key that this creates is volatile: a restart removes it even if the service never gets to.
Result<win::RegistryKey> create_delivery_key();
// False only when the key is certainly missing.
bool delivery_key_exists();
void delete_key_if_empty(std::string_view path);

// The changes that the limits call for. A value that is already as strict, or cannot be read, needs none.
JournalValues plan_delivery_limits(const win::RegistryKey& key);
void write_delivery_limits(const win::RegistryKey& key, const JournalValues& values);
bool delivery_limits_in_force();

// A value that no longer holds what the lane wrote, also one of another type, is someone else's now, and stays.
Result<> restore_delivery_optimization_values(const JournalValues& values);

}  // namespace network_priority
