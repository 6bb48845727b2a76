#include "service/wfp/transition_filters.hpp"

#include <objbase.h>

#include <algorithm>
#include <bit>
#include <ranges>

#include "common/base/guid.hpp"
#include "common/base/retry.hpp"
#include "common/win/clock.hpp"
#include "service/wfp/engine.hpp"
#include "service/wfp/transition_readback.hpp"
#include "service/wfp/transition_sublayer.hpp"

namespace wfp {
namespace {

constexpr std::size_t max_app_id_size = 8192;
constexpr std::size_t max_rolled_back_filters = 32;

template <class T>
Result<T> accepted(Result<T> result) {
  return explain(std::move(result), "Windows Filtering Platform не приняла fail-closed transition");
}

std::string key_text(const GUID& key) {
  return std::bit_cast<base::Guid>(key).text();
}

Result<Engine> open_wfp_transition_engine(base::Clock& clock) {
  Engine engine =
      TRY(explain(Engine::open(Engine::Session::lasting, clock), "не удалось открыть WFP transition engine"));
  if (!engine.is_open()) return fail("Windows Filtering Platform вернула пустой transition engine");
  return engine;
}

Result<Transaction> begin_transition_transaction(const Engine& engine, base::Clock& clock) {
  const auto in_use = [](const Result<Transaction>& begun) { return failed_with(begun, FWP_E_IN_USE); };
  return accepted(base::retry_times(clock, 2, retry_pause, [&] { return engine.begin(); }, in_use));
}

Result<> in_one_transaction(base::Clock& clock, const std::function<Result<>(const Engine&)>& change) {
  const Engine engine = TRY(open_wfp_transition_engine(clock));
  Transaction transaction = TRY(begin_transition_transaction(engine, clock));
  TRY(change(engine));
  return accepted(transaction.commit());
}

Result<EngineMemory<FWPM_FILTER0>> read_back_filter(const Engine& engine, const GUID& key) {
  auto filter = engine.find_filter(key);
  if (failed_with(filter, ERROR_NO_DATA)) return fail("WFP transition вернула пустой filter");
  return accepted(std::move(filter));
}

// The provider names no Windows service: the engine disables, at boot, the filters of one that is started on demand.
Result<> ensure_provider(const Engine& engine) {
  if (const auto found = TRY(accepted(engine.find_provider(transition_provider)))) {
    return is_ours(*found.get()) ? Result<>()
                                 : fail("WFP provider Windows TUN transition принадлежит другому владельцу");
  }
  FWPM_PROVIDER0 provider{};
  provider.providerKey = transition_provider;
  provider.displayData = display_data(transition_sublayer.name);
  provider.flags = flag_persistent;
  provider.providerData = as_blob(transition_sublayer.provider_data);
  return accepted(engine.add_provider(provider));
}

Result<> ensure_sublayer(const Engine& engine) {
  if (const auto found = TRY(accepted(engine.find_sublayer(transition_sublayer.key)))) {
    return is_ours(*found.get()) ? Result<>()
                                 : fail("WFP sublayer Windows TUN transition принадлежит другому владельцу");
  }
  return accepted(engine.add_sublayer(transition_sublayer));
}

Result<> add_filter(const Engine& engine, const ExpectedFilter& filter) {
  auto added = engine.add_filter(filter.native());
  if (failed_with(added, FWP_E_ALREADY_EXISTS)) return fail("WFP filter Windows TUN transition уже существует");
  TRY(accepted(std::move(added)));
  return {};
}

Result<FilterSetState> state_of(const Engine& engine, std::span<const ExpectedFilter> filters) {
  std::size_t present = 0;
  bool foreign = false;
  for (const ExpectedFilter& filter : filters) {
    if (const auto found = TRY(read_back_filter(engine, filter.key))) {
      ++present;
      foreign |= find_differences(*found.get(), filter).has_value();
    }
  }
  if (foreign) return FilterSetState::foreign;
  if (present == filters.size()) return FilterSetState::complete;
  return present == 0 ? FilterSetState::absent : FilterSetState::partial;
}

std::optional<std::string> diagnose(const Engine& engine, const ExpectedFilter& filter) {
  const auto found = engine.find_filter(filter.key);
  if (!found) return fmt::format("readback={:#010x}", failed_with(found, ERROR_NO_DATA) ? 0 : found.error().code);
  return *found ? find_differences(*found->get(), filter) : "filter=absent";
}

// Inside a transaction nobody else can change a filter between its readback and its deletion.
Result<> delete_filter_set(const Engine& engine, const FilterSet& set) {
  const auto filters = TRY(expected_filters(set));
  switch (TRY(state_of(engine, filters))) {
    case FilterSetState::absent: return {};
    case FilterSetState::partial:
      return fail("WFP transition filter имеет частично применённое состояние; receipt сохранён");
    case FilterSetState::foreign: return fail("WFP transition filter принадлежит другому владельцу");
    case FilterSetState::complete: break;
  }
  for (const ExpectedFilter& filter : filters | std::views::reverse) TRY(accepted(engine.delete_filter(filter.key)));
  return {};
}

Result<> roll_back_filter(const Engine& engine, std::string_view text) {
  const auto key = std::bit_cast<GUID>(TRY(protocol::parse_filter_key(text)));
  const auto found = TRY(read_back_filter(engine, key));
  if (!found) return {};
  if (!is_ours(*found.get())) return fail("WFP transition filter занят другим провайдером; rollback остановлен");
  return accepted(engine.delete_filter(key));
}

Result<std::vector<GUID>> find_stray_filters(const Engine& engine, const FilterKeys& keep) {
  std::vector<GUID> strays;
  for (const Layer& layer : all_layers) {
    for (const GUID& key : TRY(accepted(engine.list_filters(transition_provider, layer)))) {
      if (!keep.contains(key_text(key))) strays.push_back(key);
    }
  }
  return strays;
}

class SystemTransitionFilters final : public TransitionFilters {
 public:
  explicit SystemTransitionFilters(base::Clock& clock) : clock_(clock) {}

  Result<> probe_engine() override {
    TRY(open_wfp_transition_engine(clock_));
    return {};
  }

  Result<std::string> bootstrap_core_app_id(const win::Path& core) override {
    if (!core.is_absolute()) return fail("WFP transition получила неполный путь bootstrap-ядра");
    auto found = app_id_of(core);
    if (failed_with(found, ERROR_NO_DATA)) return fail("WFP transition не вернула app-id bootstrap-ядра");
    std::string app_id = TRY(accepted(std::move(found)));
    if (app_id.empty() || app_id.size() > max_app_id_size) {
      return fail("WFP transition вернула недопустимый app-id bootstrap-ядра");
    }
    return app_id;
  }

  Result<> install_transition_filters(const FilterSet& set) override {
    const auto filters = TRY(expected_filters(set));
    return in_one_transaction(clock_, [&](const Engine& engine) -> Result<> {
      TRY(ensure_provider(engine));
      TRY(ensure_sublayer(engine));
      for (const ExpectedFilter& filter : filters) TRY(add_filter(engine, filter));
      return {};
    });
  }

  Result<FilterSetState> filter_set_state(const FilterSet& set) override {
    const auto filters = TRY(expected_filters(set));
    return state_of(TRY(open_wfp_transition_engine(clock_)), filters);
  }

  Result<> read_back_filter_set(const FilterSet& set) override {
    const auto filters = TRY(expected_filters(set));
    const Engine engine = TRY(open_wfp_transition_engine(clock_));
    for (const ExpectedFilter& filter : filters) {
      if (const auto problem = diagnose(engine, filter)) {
        return fail("WFP transition filter отсутствует или принадлежит другому владельцу ({})", *problem);
      }
    }
    return {};
  }

  Result<> remove_filter_sets(std::span<const FilterSet> sets, const Precondition& precondition) override {
    return in_one_transaction(clock_, [&](const Engine& engine) -> Result<> {
      if (precondition) TRY(precondition());
      for (const FilterSet& set : sets | std::views::reverse) TRY(delete_filter_set(engine, set));
      return {};
    });
  }

  Result<> roll_back_filters(const FilterKeys& keys) override {
    if (keys.size() > max_rolled_back_filters) {
      return fail("Windows TUN transition содержит некорректный набор фильтров");
    }
    return in_one_transaction(clock_, [&](const Engine& engine) -> Result<> {
      for (const std::string& key : keys) TRY(roll_back_filter(engine, key));
      return {};
    });
  }

  Result<std::size_t> sweep_transition_filters(const FilterKeys& keep) override {
    const Engine engine = TRY(open_wfp_transition_engine(clock_));
    const auto strays = TRY(find_stray_filters(engine, keep));
    if (strays.empty()) return 0;
    Transaction transaction = TRY(begin_transition_transaction(engine, clock_));
    for (const GUID& key : strays) TRY(accepted(engine.delete_filter(key)));
    TRY(accepted(transaction.commit()));
    return strays.size();
  }

  Result<BfePurgeStats> purge_persistent_store(const FilterKeys& remove, const FilterKeys& keep) override {
    return purge_bfe_persistent_filters(remove, keep);
  }

 private:
  base::Clock& clock_;
};

}  // namespace

TransitionFilters& system_transition_filters() {
  static SystemTransitionFilters filters(win::system_clock());
  return filters;
}

std::unique_ptr<TransitionFilters> system_transition_filters(base::Clock& clock) {
  return std::make_unique<SystemTransitionFilters>(clock);
}

Result<std::vector<protocol::TransitionFilter>> unique_filter_guids(std::size_t count) {
  std::vector<protocol::TransitionFilter> filters;
  while (filters.size() < count) {
    GUID key;
    if (const HRESULT result = CoCreateGuid(&key); FAILED(result)) {
      return fail("не удалось создать WFP key Windows TUN transition: {:#010x}", static_cast<std::uint32_t>(result));
    }
    protocol::TransitionFilter filter{key_text(key), std::nullopt};
    if (std::ranges::find(filters, filter) == filters.end()) filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace wfp
