// What the lane is about to change or has changed, and so has to undo. It is written before every change and deleted
// once everything is back.
#pragma once

#include "service/lanes/network_priority/delivery_optimization.hpp"
#include "service/lanes/network_priority/policy.hpp"

namespace network_priority {

inline constexpr std::string_view journal_name = "network-priority.json";
inline constexpr std::uint16_t journal_version = 4;

struct Journal {
  std::uint16_t version = journal_version;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_started_at = 0;
  Policies policies;
  JournalValues values;
  bool limits_checked = false;  // the registry values were examined, and `values` tells what they were
  bool created_do_key = false;
  bool created_qos_key = false;  // only earlier versions of the service did

  bool restored = false;  // not in the file: everything is back, and only the file remains to be deleted

  bool operator==(const Journal&) const = default;
};

// Nothing when there is no file. One that cannot be trusted in every detail is refused as a whole.
Result<std::optional<Journal>> load_network_priority_journal();
Result<> write_network_priority_journal(const Journal& journal);
Result<> remove_network_priority_journal();
// Logs a failure, for a caller that goes on regardless.
bool write_journal_or_log(const Journal& journal);

// Sets a refused file aside and puts in its place a journal of the registry values that can still be trusted. The
// policies need no record: a restore also sweeps them by name.
Journal salvage_network_priority_journal();

// The journal on disk, salvaged if its text is damaged; the complaint is then logged with the reason. A read that
// failed on the machine's account (`foundation::is_failed_read`) is no damage, and is given as it is, to be tried
// again.
Result<std::optional<Journal>> load_or_salvage_journal(
    std::string_view complaint = "network priority: unreadable journal");

}  // namespace network_priority
