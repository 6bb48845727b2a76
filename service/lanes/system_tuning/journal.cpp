#include "service/lanes/system_tuning/journal.hpp"

#include <algorithm>

#include "common/json/codec.hpp"
#include "service/foundation/log.hpp"
#include "service/lanes/journal_file.hpp"
#include "service/lanes/system_tuning/power_plan.hpp"

namespace system_tuning {

using json::field;

constexpr auto describe(json::Tag<JournalPower>) {
  using T = JournalPower;
  return json::record("JournalPower", field("item", &T::item), field("scheme", &T::scheme), field("ac", &T::ac),
                      field("original", &T::original), field("applied", &T::applied));
}

constexpr auto describe(json::Tag<JournalSeen>) {
  return json::record("JournalSeen", field("scheme", &JournalSeen::scheme), field("item", &JournalSeen::item));
}

constexpr auto describe(json::Tag<Journal>) {
  using T = Journal;
  return json::record(
      "Journal", field("version", &T::version), field("owner_pid", &T::owner_pid),
      field("owner_started_at", &T::owner_started_at), field("values", &T::values),
      field("power", &T::power).defaulted(), field("seen", &T::seen).sparse(), field("released", &T::released).sparse(),
      field("restore_attempts", &T::restore_attempts).sparse(), field("activate", &T::activate).sparse());
}

namespace {

using foundation::append_service_log;

constexpr lanes::JournalFile file = {journal_name, "system tuning journal", 16'384};

bool is_trusted(const std::string& scheme) {
  return parse_scheme_text(scheme).has_value();
}

bool is_trusted(const JournalValue& value) {
  return std::ranges::any_of(system_profile_values, [&](const SystemProfileValue& known) {
    return known.name == value.name && known.wanted == value.applied;
  });
}

bool is_trusted(const JournalPower& entry) {
  const PowerItem* item = find_power_item(entry.item);
  return item && entry.applied == item->wanted && entry.original <= max_power_index && is_trusted(entry.scheme);
}

bool is_trusted(const JournalSeen& entry) {
  return find_power_item(entry.item) && is_trusted(entry.scheme);
}

bool are_trusted(const auto& entries, std::size_t limit) {
  return entries.size() <= limit && std::ranges::all_of(entries, [](const auto& entry) { return is_trusted(entry); });
}

bool has_known_format(const Journal& journal) {
  if (!are_trusted(journal.values, system_profile_values.size())) return false;
  if (journal.version == 1) return journal.power.empty() && journal.seen.empty() && journal.activate.empty();
  return journal.version == journal_version && are_trusted(journal.power, max_power_entries) &&
         are_trusted(journal.seen, max_seen_entries) && are_trusted(journal.activate, max_activate_entries);
}

Result<std::optional<Journal>> set_aside_system_tuning_journal(std::string_view reason) {
  TRY(file.set_aside(".bad").context("system tuning journal: {}; set aside failed", reason));
  append_service_log("system tuning: unusable journal ({}) set aside as {}.bad, left as is", reason, journal_name);
  return std::nullopt;
}

}  // namespace

Result<std::optional<Journal>> load_system_tuning_journal() {
  auto read = file.read();
  if (!read && read.error().code == lanes::unsafe_size) return set_aside_system_tuning_journal("unsafe size");
  const std::optional<std::string> text = TRY(read);
  if (!text) return std::nullopt;

  auto journal = json::from_text<Journal>(*text);
  if (!journal) return set_aside_system_tuning_journal(journal.error().message);
  if (!has_known_format(*journal)) return set_aside_system_tuning_journal("unknown format");
  journal->version = journal_version;
  return *std::move(journal);
}

Result<> write_system_tuning_journal(const Journal& journal) {
  return file.write(json::to_text(journal));
}

Result<> remove_system_tuning_journal() {
  return file.remove();
}

void write_journal_or_log(const Journal& journal) {
  const auto written = write_system_tuning_journal(journal);
  if (!written) append_service_log("system tuning: {}", written.error());
}

}  // namespace system_tuning
