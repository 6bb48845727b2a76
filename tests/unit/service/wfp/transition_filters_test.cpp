#include "service/wfp/transition_filters.hpp"

#include "service/foundation/folders.hpp"
#include "service/wfp/engine.hpp"
#include "service/wfp/transition_sublayer.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/filter_engine.hpp"

using namespace wfp;
using enum FilterSetState;

namespace {

constexpr auto foreign_key = "11111111-2222-3333-4444-555555555555";
const std::string refused = "Windows Filtering Platform не приняла fail-closed transition: ";

// A record with a baseline and one core, none of which is installed yet.
struct Transition {
  Transition() {
    record.baseline_filters = MUST(unique_filter_guids(8));
    protocol::TransitionBootstrapCore core;
    core.app_id = base::to_base64(MUST(filters.bootstrap_core_app_id(put_file(scratch / "xray.exe", "MZ"))));
    core.filters = MUST(unique_filter_guids(2));
    record.bootstrap_cores = {core};
    sets = MUST(all_filter_sets(record));
  }

  void install() {
    for (const FilterSet& set : sets) MUST(filters.install_transition_filters(set));
  }

  void edit(const std::function<void(standin::Policy&)>& change) const {
    standin::Policy policy = engine.policy();
    change(policy);
    engine.set_policy(policy);
  }

  FilterEngine engine;
  Scratch scratch;
  FakeClock clock;
  const std::unique_ptr<TransitionFilters> timed_filters = system_transition_filters(clock);
  TransitionFilters& filters = *timed_filters;
  protocol::DurableTransitionBarrier record;
  std::vector<FilterSet> sets;
};

}  // namespace

TEST_CASE_FIXTURE(Transition, "sets are installed, read back and removed as wholes") {
  CHECK(MUST(filters.filter_set_state(sets[0])) == absent);
  CHECK(error_of(filters.read_back_filter_set(sets[0])).ends_with("(filter=absent)"));
  install();
  for (const FilterSet& set : sets) {
    CHECK(MUST(filters.filter_set_state(set)) == complete);
    CHECK(error_of(filters.read_back_filter_set(set)) == "");
  }
  CHECK(error_of(filters.install_transition_filters(sets[1])) == "WFP filter Windows TUN transition уже существует");

  CHECK(error_of(filters.remove_filter_sets(sets, []() -> Result<> { return fail("no routes"); })) == "no routes");
  CHECK(engine.filter_count() == 10);
  MUST(filters.remove_filter_sets(std::span(sets).last(1), {}));
  CHECK(engine.filter_count() == 8);
  MUST(filters.remove_filter_sets(sets, {}));
  CHECK(engine.filter_count() == 0);
}

TEST_CASE_FIXTURE(Transition, "whichever call fails, the engine is left as it was") {
  const auto fail_each_call_of = [&](const std::function<Result<>()>& change) {
    const std::string before = engine.fingerprint();
    for (std::uint64_t skip = 1;; ++skip) {  // the first call opens the engine, and that is tried again
      engine.fail("*", ERROR_ACCESS_DENIED, skip);
      const auto outcome = change();
      if (outcome) return skip;
      CHECK(error_of(outcome) == refused + "0x00000005");
      REQUIRE(engine.fingerprint() == before);
    }
  };
  CHECK(fail_each_call_of([&] { return filters.install_transition_filters(sets[0]); }) > 8);
  CHECK(fail_each_call_of([&] { return filters.remove_filter_sets(sets, {}); }) > 8);
}

TEST_CASE_FIXTURE(Transition, "an engine that is starting or busy is tried again, but not for ever") {
  base::Duration counted{};
  const auto paused = [&] {  // the pauses since the last count
    const auto pauses = (clock.elapsed() - counted) / retry_pause;
    counted = clock.elapsed();
    return pauses;
  };
  engine.fail("FwpmEngineOpen0", EPT_S_NOT_REGISTERED, 0, 4);
  CHECK(error_of(filters.probe_engine()) == "");
  CHECK(paused() == 4);
  engine.fail("FwpmEngineOpen0", ERROR_ACCESS_DENIED, 0, 5);
  CHECK(error_of(filters.probe_engine()) == "не удалось открыть WFP transition engine: 0x00000005");
  CHECK(paused() == 4);
  engine.fail("FwpmTransactionBegin0", FWP_E_IN_USE, 0, 2);
  CHECK(error_of(filters.install_transition_filters(sets[0])) == refused + "0x8032000a");
  CHECK(paused() == 1);
  engine.fail("FwpmTransactionBegin0", FWP_E_IN_USE);
  CHECK(error_of(filters.install_transition_filters(sets[0])) == "");
  CHECK(paused() == 1);
  engine.fail("FwpmFilterGetByKey0", EPT_S_NOT_REGISTERED, 0, 2);
  CHECK(error_of(filters.filter_set_state(sets[0])).starts_with("Служба фильтрации Windows (BFE) не запущена"));
  CHECK(error_of(filters.read_back_filter_set(sets[0])).ends_with("(readback=0x000006d9)"));
}

TEST_CASE_FIXTURE(Transition, "a filter that was tampered with makes its set foreign, and is not deleted") {
  using standin::Object;
  const struct {
    void (*tamper)(Object&);
    std::string_view finding;  // empty for what does not count
  } cases[] = {
      {[](Object& filter) { filter.data = ""; }, ""},
      {[](Object& filter) { filter.flags |= 0x40; }, ""},
      {[](Object& filter) { filter.sublayer = foreign_key; }, "(sublayer=foreign provider=ok flags=ok"},
      {[](Object& filter) { filter.provider = ""; }, "provider=foreign"},
      {[](Object& filter) { filter.flags |= standin::disabled; }, "flags=0x21"},
      {[](Object& filter) { filter.flags = 0; }, "flags=0x0"},
      {[](Object& filter) { filter.data = "515702"; }, "providerData=3"},
      {[](Object& filter) { ++filter.id; }, "id=changed"},
      {[](Object& filter) { filter.weight = 14; }, "providerData=ok id=ok spec=diverged)"},
      {[](Object& filter) { filter.layer = "accept_v6"; }, "spec=diverged"},
      {[](Object& filter) { filter.action = FWP_ACTION_BLOCK; }, "spec=diverged"},
      {[](Object& filter) { filter.conditions.pop_back(); }, "spec=diverged"},
      {[](Object& filter) { filter.conditions[1] = filter.conditions[0]; }, "spec=diverged"},
      {[](Object& filter) { filter.conditions.push_back(filter.conditions[0]); }, "spec=diverged"},
      {[](Object& filter) { filter.conditions[0].value += "0000"; }, "spec=diverged"},
      {[](Object& filter) { filter.conditions[0].match = FWP_MATCH_NOT_EQUAL; }, "spec=diverged"},
  };
  install();
  const standin::Policy installed = engine.policy();
  sets[1].members[1].id = installed.filters.back().id;
  for (const auto& [tamper, finding] : cases) {
    CAPTURE(finding);
    standin::Policy tampered = installed;
    tamper(tampered.filters.back());
    engine.set_policy(tampered);
    CHECK(MUST(filters.filter_set_state(sets[1])) == (finding.empty() ? complete : foreign));
    if (finding.empty()) continue;
    CHECK(error_of(filters.read_back_filter_set(sets[1])).contains(finding));
    CHECK(error_of(filters.remove_filter_sets(sets, {})) == "WFP transition filter принадлежит другому владельцу");
    CHECK(engine.filter_count() == 10);
  }
}

TEST_CASE_FIXTURE(Transition, "only a rollback deletes a partial set, and only while all of it is ours") {
  install();
  edit([](auto& policy) { policy.filters.erase(policy.filters.begin()); });
  CHECK(MUST(filters.filter_set_state(sets[0])) == partial);
  CHECK(error_of(filters.remove_filter_sets(sets, {})).contains("частично применённое состояние"));

  const FilterKeys keys = collect_referenced_filter_keys(record);
  const standin::Policy ours = engine.policy();
  edit([](auto& policy) { policy.filters[4].provider = foreign_key; });
  CHECK(error_of(filters.roll_back_filters(keys)).contains("занят другим провайдером"));
  CHECK(engine.filter_count() == 9);

  engine.set_policy(ours);
  edit([](auto& policy) { policy.filters[4].weight = 3; });
  MUST(filters.roll_back_filters(keys));
  CHECK(engine.filter_count() == 0);
}

TEST_CASE_FIXTURE(Transition, "a provider or a sublayer that has our key but is not ours is refused") {
  MUST(filters.install_transition_filters(sets[0]));
  edit([](auto& policy) { policy.sublayers[0].provider = foreign_key; });
  CHECK(error_of(filters.install_transition_filters(sets[1])).starts_with("WFP sublayer"));
  edit([](auto& policy) { policy.providers[0].data = "00"; });
  CHECK(error_of(filters.install_transition_filters(sets[1])).starts_with("WFP provider"));
}

TEST_CASE_FIXTURE(Transition, "the sweep finds every stray filter of ours and nothing else") {
  CHECK(MUST(filters.sweep_transition_filters({})) == 0);
  install();
  edit([](standin::Policy& policy) {
    for (const auto& [key, id] : MUST(unique_filter_guids(131))) {
      standin::Object stray = policy.filters[0];
      stray.key = key;
      stray.flags = std::array{standin::persistent, standin::boot_time, standin::disabled}[policy.filters.size() % 3];
      policy.filters.push_back(stray);
    }
    policy.filters.back().provider = foreign_key;
  });
  CHECK(MUST(filters.sweep_transition_filters(collect_referenced_filter_keys(record))) == 130);
  CHECK(MUST(filters.sweep_transition_filters({})) == 10);
  REQUIRE(engine.filter_count() == 1);
  CHECK(engine.policy().filters[0].provider == foreign_key);
}

TEST_CASE_FIXTURE(Transition, "the purge knows our filters by name, by provider or by what they are called") {
  CHECK(MUST(purge_bfe_persistent_filters({}, {})) == BfePurgeStats{});
  MUST(filters.install_transition_filters(sets[1]));
  const auto store = MUST(win::RegistryKey::create(HKEY_LOCAL_MACHINE, FilterEngine::store));
  const std::string provider(reinterpret_cast<const char*>(&transition_provider), sizeof(GUID));
  MUST(store.write("{AAAAAAAA-2222-3333-4444-555555555555}", {REG_BINARY, "unmarked"}));
  MUST(store.write("{by-provider}", {REG_BINARY, "odd" + provider + "tail"}));
  MUST(store.write("{by-name}", win::RegistryValue::from_text(L"<Quenderwick TUN fail-closed filter>", REG_BINARY)));
  MUST(store.write("{foreign}", win::RegistryValue::from_text(L"Quenderwick", REG_BINARY)));

  const auto stats =
      purge_bfe_persistent_filters({"aaaaaaaa-2222-3333-4444-555555555555"}, collect_referenced_filter_keys(record));
  CHECK(format_purge_stats(MUST(stats)) == "scanned=6 deleted_named=1 deleted_matched=2 kept_referenced=2 failed=0");
  CHECK(MUST(purge_bfe_persistent_filters({}, {})).deleted_matched == 2);
  CHECK(MUST(store.value_names()) == std::vector<std::string>{"{foreign}"});
}

TEST_CASE("keys are found in records that do not parse, unless those are too large") {
  const auto record = [](std::string_view name) { return MUST(foundation::service_data_file(name)); };
  put_file(record("transition-barrier.json"), R"({"key":"{AAAAAAAA-2222-3333-4444-555555555555}", "key":"bbbbbbbb-22)");
  put_file(record("runtime.json"), std::string("\0\xFF", 2) + foreign_key);
  put_file(record("start-completion.json"), "cccccccc-2222-3333-4444-555555555555" + std::string(65'501, ' '));
  CHECK(collect_receipt_filter_keys() == FilterKeys{"aaaaaaaa-2222-3333-4444-555555555555", foreign_key});
}
