// The two fixed sets of filters that a transition's record names, and what each filter in them is to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/guid.hpp"
#include "common/base/result.hpp"
#include "service/protocol/barrier_record.hpp"

namespace protocol {

inline constexpr std::size_t baseline_filter_count = 8;
inline constexpr std::size_t core_permit_count = 2;
inline constexpr std::size_t max_transition_filters = 16;

using FilterKey = base::Guid;

enum class FilterKind : std::uint8_t { permit_loopback, permit_core, block_all };

struct TransitionFilterSpec {
  FilterKey key;
  FilterKind kind = FilterKind::block_all;
  bool inbound = false;
  bool ipv6 = false;
  bool operator==(const TransitionFilterSpec&) const = default;
};

// From a GUID's text in lower case and without braces.
Result<FilterKey> parse_filter_key(std::string_view text);

Result<> check_filter_list(std::span<const TransitionFilter> filters, std::size_t expected_count);

// Both check their list and give one spec for each filter, in the same order.
Result<std::vector<TransitionFilterSpec>> check_dual_stack_barrier(std::span<const TransitionFilter> baseline_filters);
Result<std::vector<TransitionFilterSpec>> core_permit_specs(const TransitionBootstrapCore& core);

Result<std::string> decode_app_id(std::string_view text);

}  // namespace protocol
