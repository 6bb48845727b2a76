#include "service/protocol/transition_filters.hpp"

#include <algorithm>

#include "common/base/bytes.hpp"

namespace protocol {
namespace {

// Each kind takes four places: outbound before inbound, and within each IPv4 before IPv6.
Result<std::vector<TransitionFilterSpec>> specs_by_position(std::span<const TransitionFilter> filters,
                                                            std::span<const FilterKind> kinds) {
  TRY(check_filter_list(filters, filters.size()));
  std::vector<TransitionFilterSpec> specs;
  for (std::size_t position = 0; position < filters.size(); ++position) {
    const FilterKey key = TRY(parse_filter_key(filters[position].key));
    specs.push_back({.key = key, .kind = kinds[position / 4], .inbound = position % 4 >= 2, .ipv6 = position % 2 == 1});
  }
  return specs;
}

}  // namespace

Result<FilterKey> parse_filter_key(std::string_view text) {
  if (const auto key = base::Guid::parse(text)) return *key;
  return fail("receipt Windows TUN transition содержит неверный WFP key");
}

Result<> check_filter_list(std::span<const TransitionFilter> filters, std::size_t expected_count) {
  if (filters.size() != expected_count || filters.empty() || filters.size() > max_transition_filters) {
    return fail("receipt Windows TUN transition содержит неверный набор WFP-фильтров");
  }
  for (const TransitionFilter& filter : filters) TRY(parse_filter_key(filter.key));
  for (const TransitionFilter& filter : filters) {
    if (filter.id == 0U || std::ranges::count(filters, filter.key, &TransitionFilter::key) > 1) {
      return fail("receipt Windows TUN transition содержит повторяющийся WFP filter");
    }
  }
  return {};
}

Result<std::vector<TransitionFilterSpec>> check_dual_stack_barrier(std::span<const TransitionFilter> baseline_filters) {
  if (baseline_filters.size() != baseline_filter_count) {
    return fail("receipt Windows TUN transition не содержит полный dual-stack барьер");
  }
  return specs_by_position(baseline_filters, std::array{FilterKind::permit_loopback, FilterKind::block_all});
}

Result<std::vector<TransitionFilterSpec>> core_permit_specs(const TransitionBootstrapCore& core) {
  if (core.filters.size() != core_permit_count) {
    return fail("receipt Windows TUN transition содержит неполный core permit");
  }
  return specs_by_position(core.filters, std::array{FilterKind::permit_core});
}

Result<std::string> decode_app_id(std::string_view text) {
  if (text.size() <= 16'384) {
    auto blob = base::from_base64(text);
    if (blob && !blob->empty() && blob->size() <= 8'192) return blob;
  }
  return fail("receipt Windows TUN transition содержит неверный WFP app-id");
}

}  // namespace protocol
