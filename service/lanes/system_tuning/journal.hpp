// "system-tuning.json": every value that the lane has replaced or is about to replace. It is written before the first
// change and deleted once everything is back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/lanes/journal_value.hpp"

namespace system_tuning {

inline constexpr std::string_view journal_name = "system-tuning.json";
inline constexpr std::uint16_t journal_version = 2;

// A journal beyond these limits would be set aside at the next load, so the lane has to keep within them.
inline constexpr std::size_t max_power_entries = 32;
inline constexpr std::size_t max_seen_entries = 16;
inline constexpr std::size_t max_activate_entries = 8;

using lanes::JournalValue;

struct JournalPower {
  std::string item;
  std::string scheme;
  bool ac = false;
  std::uint32_t original = 0;
  std::uint32_t applied = 0;
  bool operator==(const JournalPower&) const = default;
};

// An item that was examined on a plan. It is never examined again, so that what the user sets afterwards stays.
struct JournalSeen {
  std::string scheme;
  std::string item;
};

struct Journal {
  std::uint16_t version = journal_version;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_started_at = 0;
  std::vector<JournalValue> values;
  std::vector<JournalPower> power;
  std::vector<JournalSeen> seen;
  bool released = false;  // a restore has begun, so the journal is nobody's any more
  std::uint32_t restore_attempts = 0;
  std::vector<std::string> activate;  // plans whose restored values have yet to take effect
};

// Nothing when there is no file, or when it could not be trusted in every detail and has been set aside. A loaded
// journal names only the lane's own settings, and only well-formed plans.
Result<std::optional<Journal>> load_system_tuning_journal();
Result<> write_system_tuning_journal(const Journal& journal);
Result<> remove_system_tuning_journal();

// For a caller that goes on regardless.
void write_journal_or_log(const Journal& journal);

}  // namespace system_tuning
