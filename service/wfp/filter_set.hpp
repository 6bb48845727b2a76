// The filters that a transition's record names, as the sets that are installed, read back and removed as wholes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/protocol/transition_filters.hpp"

namespace wfp {

struct FilterSet {
  struct Member {
    protocol::TransitionFilterSpec spec;
    std::optional<std::uint64_t> id;  // compared at readback, when the record has one
  };

  std::vector<Member> members;
  std::string app_id;  // the blob of the core that a permit lets through; empty for the baseline
};

enum class FilterSetState : std::uint8_t { absent, partial, complete, foreign };

// These check what they take from the record, so a set always has its exact number of distinct, well-formed keys.
Result<FilterSet> baseline_set(const protocol::DurableTransitionBarrier& record);
Result<FilterSet> permit_set(const protocol::TransitionBootstrapCore& core);
// The baseline, then each core's permit.
Result<std::vector<FilterSet>> all_filter_sets(const protocol::DurableTransitionBarrier& record);

// GUIDs as text, in lower case and without braces.
using FilterKeys = std::set<std::string, std::less<>>;

FilterKeys collect_referenced_filter_keys(const protocol::DurableTransitionBarrier& record);

}  // namespace wfp
