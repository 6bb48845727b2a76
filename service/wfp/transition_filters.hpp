// The persistent, fail-closed filters of a transition. Each operation opens the engine for itself and changes it in at
// most one transaction: a failure, or a crash, leaves the engine either as it was or with the whole change made.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/base/clock.hpp"
#include "common/win/path.hpp"
#include "service/wfp/filter_set.hpp"
#include "service/wfp/persistent_store.hpp"

namespace wfp {

class TransitionFilters {
 public:
  using Precondition = std::function<Result<>()>;

  virtual ~TransitionFilters() = default;

  // Whether the engine can be opened at all.
  virtual Result<> probe_engine() = 0;

  // The blob by which the engine knows a program: 1 to 8,192 bytes.
  virtual Result<std::string> bootstrap_core_app_id(const win::Path& core) = 0;

  // Fails when any of the keys is taken.
  virtual Result<> install_transition_filters(const FilterSet& set) = 0;

  virtual Result<FilterSetState> filter_set_state(const FilterSet& set) = 0;
  // Fails, saying what is wrong with the first such filter, unless the set is complete.
  virtual Result<> read_back_filter_set(const FilterSet& set) = 0;

  // Deletes the complete sets, last to first, and passes over the absent ones; a partial or foreign one fails it all.
  // A `precondition` is tested once the transaction has begun, because beginning one can take seconds.
  virtual Result<> remove_filter_sets(std::span<const FilterSet> sets, const Precondition& precondition) = 0;

  // Deletes whichever of these filters exist, whatever they do; one of another provider or sublayer fails it all.
  virtual Result<> roll_back_filters(const FilterKeys& keys) = 0;

  // Deletes every filter of our provider but those in `keep`, and gives their number.
  virtual Result<std::size_t> sweep_transition_filters(const FilterKeys& keep) = 0;

  virtual Result<BfePurgeStats> purge_persistent_store(const FilterKeys& remove, const FilterKeys& keep) = 0;
};

// Those of this machine's filtering engine, which pause on the system's clock between the tries of a busy engine.
TransitionFilters& system_transition_filters();
// The same, pausing on `clock`.
std::unique_ptr<TransitionFilters> system_transition_filters(base::Clock& clock);

// New, distinct keys for a record.
Result<std::vector<protocol::TransitionFilter>> unique_filter_guids(std::size_t count);

}  // namespace wfp
