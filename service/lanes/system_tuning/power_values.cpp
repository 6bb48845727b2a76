#include "service/lanes/system_tuning/power_values.hpp"

#include <algorithm>

#include "service/foundation/log.hpp"
#include "service/lanes/system_tuning/power_plan.hpp"

namespace system_tuning {
namespace {

using foundation::append_service_log;

std::string_view side_name(bool ac) {
  return ac ? "AC" : "DC";
}

// How Windows says that there is no such plan, or no such setting in it.
bool is_gone(const Error& error) {
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_INVALID_PARAMETER;
}

Error read_failed(std::string_view item, bool ac, const Error& cause) {
  return {fmt::format("system tuning: {} {} read failed ({})", item, side_name(ac), cause.code)};
}

Error write_failed(const JournalPower& entry, const Error& cause) {
  return {fmt::format("system tuning: {} {} write failed ({})", entry.item, side_name(entry.ac), cause.code)};
}

Result<GUID> readable_active_plan() {
  auto scheme = active_power_plan();
  if (!scheme) return fail("system tuning: active power plan unreadable ({})", scheme.error().code);
  return scheme;
}

// An item is held on both sides or on neither.
std::vector<JournalPower> read_power_values(const GUID& scheme, const PowerItem& item) {
  std::vector<JournalPower> entries;
  bool usable = true;
  for (const bool ac : {true, false}) {
    const auto index = read_power_index(scheme, item, ac);
    if (!index && !is_gone(index.error())) {
      append_service_log("system tuning: skipped: {}", read_failed(item.name, ac, index.error()));
    }
    if (!index || *index > max_power_index) {
      usable = false;
    } else if (*index != item.wanted) {
      entries.push_back({std::string(item.name), scheme_text(scheme), ac, *index, item.wanted});
    }
  }
  if (!usable) entries.clear();
  return entries;
}

// Enters every item that is new on this plan as seen, and those of its values that have to change.
PowerChanges examine_plan(Journal& journal, const GUID& scheme, bool has_wifi) {
  const std::string text = scheme_text(scheme);
  PowerChanges changes{scheme};
  for (const PowerItem* item : power_items) {
    const auto names_it = [&](const auto& entry) { return entry.scheme == text && entry.item == item->name; };
    if (item->wifi_only && !has_wifi) continue;
    if (std::ranges::any_of(journal.seen, names_it) || std::ranges::any_of(journal.power, names_it)) continue;
    journal.seen.push_back({text, std::string(item->name)});
    for (const JournalPower& entry : read_power_values(scheme, *item)) {
      journal.power.push_back(entry);
      changes.entries.push_back(entry);
    }
  }
  return changes;
}

}  // namespace

PowerChanges plan_power_values(Journal& journal, bool has_wifi) {
  const auto scheme = readable_active_plan();
  if (scheme) return examine_plan(journal, *scheme, has_wifi);
  append_service_log("system tuning: power plan skipped: {}", scheme.error());
  return {};
}

bool write_power_values(Journal& journal, const PowerChanges& changes) {
  std::size_t failures = 0;
  for (const JournalPower& entry : changes.entries) {
    const auto written = write_power_index(changes.scheme, *find_power_item(entry.item), entry.ac, entry.applied);
    if (written) continue;
    append_service_log("system tuning: skipped: {}", write_failed(entry, written.error()));
    std::erase(journal.power, entry);
    ++failures;
  }
  if (failures != 0) write_journal_or_log(journal);

  // Activating a plan that the user has just left would switch them back to it.
  if (failures == changes.entries.size() || active_power_plan().ok() != changes.scheme) return false;
  const auto mode = activate_power_plan(changes.scheme);
  if (!mode) append_service_log("system tuning: power plan re-activation failed ({})", mode.error().code);
  return mode == PowerMode::unconfirmed;
}

bool follow_active_power_plan(Journal& journal, bool has_wifi) {
  const auto scheme = active_power_plan();
  if (!scheme) return false;
  Journal extended = journal;
  const PowerChanges changes = examine_plan(extended, *scheme, has_wifi);
  if (extended.seen.size() == journal.seen.size()) return false;
  if (extended.seen.size() > max_seen_entries || extended.power.size() > max_power_entries) return false;

  if (const auto written = write_system_tuning_journal(extended); !written) {
    append_service_log("system tuning: power plan change skipped: {}", written.error());
    return false;
  }
  journal = std::move(extended);
  if (!write_power_values(journal, changes)) return false;
  append_service_log("system tuning: power values held on a newly active plan");
  return true;
}

bool power_item_in_force(const GUID& scheme, const PowerItem& item) {
  return read_power_index(scheme, item, true) == item.wanted && read_power_index(scheme, item, false) == item.wanted;
}

Result<> restore_power_value(const JournalPower& entry) {
  const PowerItem* item = find_power_item(entry.item);
  const std::optional<GUID> scheme = parse_scheme_text(entry.scheme);
  if (!item || !scheme) return {};

  const auto index = read_power_index(*scheme, *item, entry.ac);
  if (!index && !is_gone(index.error())) return fail(read_failed(entry.item, entry.ac, index.error()));
  if (!index) {
    append_service_log("system tuning: the power plan of {} is gone, nothing to restore", entry.item);
  } else if (*index != entry.applied) {
    append_service_log("system tuning: {} {} was changed by someone else, left as is", entry.item, side_name(entry.ac));
  } else if (const auto written = write_power_index(*scheme, *item, entry.ac, entry.original); !written) {
    if (written.error().code != ERROR_ACCESS_DENIED) return fail(write_failed(entry, written.error()));
    append_service_log("system tuning: {} {} restore refused ({}), left as is", entry.item, side_name(entry.ac),
                       written.error().code);
  }
  return {};
}

Result<> reactivate_power_plan(std::string_view scheme) {
  const GUID active = TRY(readable_active_plan());
  if (active != parse_scheme_text(scheme)) return {};
  const auto mode = activate_power_plan(active);
  if (!mode) return fail("system tuning: power plan activation after the restore failed ({})", mode.error().code);
  return {};
}

}  // namespace system_tuning
