// The two registry values that keep Windows' own downloads from taking the whole line, and the keys that hold policies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/describe.hpp"
#include "common/win/registry.hpp"

namespace network_priority {

inline constexpr std::string_view delivery_key = R"(SOFTWARE\Policies\Microsoft\Windows\DeliveryOptimization)";
inline constexpr std::string_view qos_key = R"(SOFTWARE\Policies\Microsoft\Windows\QoS)";

struct JournalValue {
  std::string name;
  std::optional<std::uint32_t> original;  // none when the value was not set
  std::uint32_t applied = 0;
  bool operator==(const JournalValue&) const = default;
};
constexpr auto describe(json::Tag<JournalValue>) {
  using T = JournalValue;
  using json::field;
  return json::record("JournalValue", field("name", &T::name), field("original", &T::original),
                      field("applied", &T::applied));
}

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

// A value that no longer holds what the lane wrote is someone else's now, and stays.
Result<> restore_delivery_optimization_values(const JournalValues& values);

}  // namespace network_priority
