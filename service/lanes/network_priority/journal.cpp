#include "service/lanes/network_priority/journal.hpp"

#include "common/json/codec.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/lanes/journal_file.hpp"
#include "service/lanes/network_priority/trusted_shapes.hpp"

namespace network_priority {

using json::field;

constexpr auto describe(json::Tag<Journal>) {
  using T = Journal;
  return json::record("Journal", field("version", &T::version), field("owner_pid", &T::owner_pid),
                      field("owner_started_at", &T::owner_started_at), field("policies", &T::policies),
                      field("values", &T::values), field("limits_checked", &T::limits_checked),
                      field("created_do_key", &T::created_do_key), field("created_qos_key", &T::created_qos_key));
}

namespace {

using foundation::append_service_log;

constexpr lanes::JournalFile file = {journal_name, "network priority journal"};

struct SalvagedJournal {
  std::vector<json::Value> values;
  bool created_do_key = false;
};
constexpr auto describe(json::Tag<SalvagedJournal>) {
  using T = SalvagedJournal;
  return json::record("SalvagedJournal", field("values", &T::values).defaulted(),
                      field("created_do_key", &T::created_do_key).defaulted())
      .skip_unknown_keys();
}

struct SalvagedValue : JournalValue {};
constexpr auto describe(json::Tag<SalvagedValue>) {
  return describe(json::Tag<JournalValue>{}).skip_unknown_keys();
}

bool check_journal_values(const JournalValues& values) {
  return std::ranges::all_of(values, is_lane_limit);
}

bool is_trusted(const Journal& journal) {
  return journal.version >= 1 && journal.version <= journal_version && journal.policies.size() <= 128 &&
         check_journal_policies(journal.policies) && journal.values.size() <= 2 && check_journal_values(journal.values);
}

Journal read_leniently() {
  const std::string text = file.read().value_or(std::nullopt).value_or("");
  const SalvagedJournal found = json::from_text<SalvagedJournal>(text).value_or(SalvagedJournal());
  Journal journal{.created_do_key = found.created_do_key};
  for (const json::Value& element : found.values) {
    const auto value = json::from_value<SalvagedValue>(element);
    if (value && is_lane_limit(*value) && std::ranges::count(journal.values, value->name, &JournalValue::name) == 0) {
      journal.values.push_back(*value);
    }
  }
  journal.limits_checked = !journal.values.empty();
  return journal;
}

}  // namespace

Result<std::optional<Journal>> load_network_priority_journal() {
  const std::optional<std::string> text = TRY(file.read());
  if (!text) return std::nullopt;
  Journal journal = TRY(json::from_text<Journal>(*text).context("{}", file.label));
  if (!is_trusted(journal)) return fail("network priority journal: unknown format");
  return journal;
}

Result<> write_network_priority_journal(const Journal& journal) {
  return file.write(json::to_text(journal));
}

Result<> remove_network_priority_journal() {
  return file.remove();
}

bool write_journal_or_log(const Journal& journal) {
  const auto written = write_network_priority_journal(journal);
  if (!written) append_service_log("network priority: journal failed: {}", written.error());
  return written.has_value();
}

Journal salvage_network_priority_journal() {
  if (!foundation::service_data_dir()) return {};
  Journal journal = read_leniently();
  if (const auto moved = file.set_aside(".bak"); !moved) {
    append_service_log("network priority: journal backup failed: {}", moved.error());
  }
  write_journal_or_log(journal);
  append_service_log("network priority: salvaged {} DO value(s) from the unreadable journal", journal.values.size());
  return journal;
}

Result<std::optional<Journal>> load_or_salvage_journal(std::string_view complaint) {
  auto loaded = load_network_priority_journal();
  if (loaded || foundation::is_failed_read(loaded.error())) return loaded;
  append_service_log("{}: {}", complaint, loaded.error());
  return salvage_network_priority_journal();
}

}  // namespace network_priority
