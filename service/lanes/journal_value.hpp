// A number in the registry that a lane replaces, as its journal records it. Every failure is the system's bare error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/describe.hpp"
#include "common/win/registry.hpp"

namespace lanes {

struct JournalValue {
  std::string name;
  std::optional<std::uint32_t> original;  // none when the value did not exist
  std::uint32_t applied = 0;
  bool operator==(const JournalValue&) const = default;
};
constexpr auto describe(json::Tag<JournalValue>) {
  using T = JournalValue;
  using json::field;
  return json::record("JournalValue", field("name", &T::name), field("original", &T::original),
                      field("applied", &T::applied));
}

Result<> write_applied(const win::RegistryKey& key, const JournalValue& value);
// Deletes a value that did not exist before.
Result<> write_original(const win::RegistryKey& key, const JournalValue& value);

}  // namespace lanes
