#include "service/lanes/system_tuning/restore.hpp"

#include <algorithm>

#include "common/base/failures.hpp"
#include "common/base/saturating.hpp"
#include "service/foundation/log.hpp"
#include "service/lanes/system_tuning/multimedia.hpp"
#include "service/lanes/system_tuning/power_values.hpp"

namespace system_tuning {
namespace {

using foundation::append_service_log;

constexpr std::uint32_t max_restore_attempts = 60;

// On disk before the first value goes back: a crash from here on must neither see the journal adopted, nor forget a
// plan whose values were written back but have not taken effect.
void release(Journal& journal) {
  bool changed = !std::exchange(journal.released, true);
  for (const JournalPower& entry : journal.power) {
    if (journal.activate.size() < max_activate_entries && std::ranges::count(journal.activate, entry.scheme) == 0) {
      journal.activate.push_back(entry.scheme);
      changed = true;
    }
  }
  if (changed) write_journal_or_log(journal);
}

// Takes each settled entry out of the journal.
Result<> settle_entries(Journal& journal) {
  base::Failures failures;

  if (!journal.values.empty()) {
    const auto key = open_system_profile();
    std::erase_if(journal.values,
                  [&](const JournalValue& value) { return failures.note(restore_registry_value(key, value)); });
  }
  std::erase_if(journal.power, [&](const JournalPower& entry) { return failures.note(restore_power_value(entry)); });
  std::erase_if(journal.activate, [&](const std::string& scheme) {
    return failures.note(reactivate_power_plan(scheme)) &&
           std::ranges::count(journal.power, scheme, &JournalPower::scheme) == 0;
  });

  return failures.result();
}

void give_up(const Journal& journal, const Error& failure) {
  append_service_log("system tuning: gave up after {} failed restores, left as is: {}", max_restore_attempts, failure);
  if (const auto removed = remove_system_tuning_journal(); !removed) {
    write_system_tuning_journal(journal).ignore();
    append_service_log("system tuning: {}", removed.error());
  }
}

}  // namespace

Result<> restore_system_tuning_values(Journal& journal) {
  release(journal);
  Result<> outcome = settle_entries(journal);
  if (outcome) outcome = remove_system_tuning_journal();
  if (outcome) return {};

  journal.restore_attempts = base::saturating_add(journal.restore_attempts, 1U);
  if (journal.restore_attempts >= max_restore_attempts) {
    give_up(journal, outcome.error());
    return {};
  }
  write_journal_or_log(journal);
  return outcome;
}

base::Duration retry_delay(const Journal& journal) {
  return std::min<base::Duration>(1s * (1 << std::clamp(journal.restore_attempts, 1U, 9U)), 300s);
}

}  // namespace system_tuning
