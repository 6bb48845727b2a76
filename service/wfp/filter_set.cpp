#include "service/wfp/filter_set.hpp"

#include <span>

namespace wfp {
namespace {

std::vector<FilterSet::Member> pair_up(std::span<const protocol::TransitionFilter> filters,
                                       std::span<const protocol::TransitionFilterSpec> specs) {
  std::vector<FilterSet::Member> members;
  for (std::size_t i = 0; i < specs.size(); ++i) members.push_back({specs[i], filters[i].id});
  return members;
}

}  // namespace

Result<FilterSet> baseline_set(const protocol::DurableTransitionBarrier& record) {
  const auto specs = TRY(protocol::check_dual_stack_barrier(record.baseline_filters));
  return FilterSet{pair_up(record.baseline_filters, specs), {}};
}

Result<FilterSet> permit_set(const protocol::TransitionBootstrapCore& core) {
  const auto specs = TRY(protocol::core_permit_specs(core));
  auto app_id = TRY(protocol::decode_app_id(core.app_id));
  return FilterSet{pair_up(core.filters, specs), std::move(app_id)};
}

Result<std::vector<FilterSet>> all_filter_sets(const protocol::DurableTransitionBarrier& record) {
  std::vector<FilterSet> sets;
  sets.push_back(TRY(baseline_set(record)));
  for (const auto& core : record.bootstrap_cores) sets.push_back(TRY(permit_set(core)));
  return sets;
}

FilterKeys collect_referenced_filter_keys(const protocol::DurableTransitionBarrier& record) {
  FilterKeys keys;
  for (const auto& filter : record.baseline_filters) keys.insert(filter.key);
  for (const auto& core : record.bootstrap_cores) {
    for (const auto& filter : core.filters) keys.insert(filter.key);
  }
  return keys;
}

}  // namespace wfp
