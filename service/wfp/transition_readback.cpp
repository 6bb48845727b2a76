#include "service/wfp/transition_readback.hpp"

#include <algorithm>
#include <bit>

#include "service/wfp/transition_sublayer.hpp"

namespace wfp {
namespace {

Result<Condition> transition_local_system_condition() {
  auto condition = is_local_system();
  if (!condition && condition.error().code == ERROR_NO_DATA) {
    return fail("не удалось определить размер LocalSystem WFP condition");
  }
  return std::move(condition).context("не удалось подготовить LocalSystem WFP condition");
}

Result<Rule> rule_of(protocol::FilterKind kind, const std::string& app_id) {
  if (kind == protocol::FilterKind::block_all) return Rule{Action::block};
  if (kind == protocol::FilterKind::permit_loopback) return Rule{Action::permit, {is_loopback()}};
  if (app_id.empty()) return fail("WFP transition получила несогласованный staged app-id");
  const Condition local_system = TRY(transition_local_system_condition());
  return Rule{Action::permit, {is_program(app_id), local_system}};
}

const Layer& layer_of(const protocol::TransitionFilterSpec& spec) {
  return *std::ranges::find_if(all_layers, [&](const Layer& layer) {
    return (layer.direction == Direction::inbound) == spec.inbound && (layer.version == IpVersion::v6) == spec.ipv6;
  });
}

bool is_our_provider(const GUID* key) {
  return key && *key == transition_provider;
}

bool is_our_data(const FWP_BYTE_BLOB& data) {
  return data.size == 0 || as_bytes(data) == transition_sublayer.provider_data;
}

}  // namespace

NativeFilter ExpectedFilter::native() const {
  return {transition_sublayer, rule, layer, key};
}

Result<std::vector<ExpectedFilter>> expected_filters(const FilterSet& set) {
  if (set.members.empty() || set.members.size() > protocol::max_transition_filters) {
    return fail("receipt Windows TUN transition содержит неверный набор WFP-фильтров");
  }
  std::vector<ExpectedFilter> filters;
  for (const auto& [spec, id] : set.members) {
    const auto key = std::bit_cast<GUID>(spec.key);
    if (std::ranges::find(filters, key, &ExpectedFilter::key) != filters.end()) {
      return fail("receipt Windows TUN transition содержит неполные WFP-фильтры");
    }
    Rule rule = TRY(rule_of(spec.kind, set.app_id));
    filters.push_back({key, id, std::move(rule), layer_of(spec)});
  }
  return filters;
}

std::optional<std::string> find_differences(const FWPM_FILTER0& found, const ExpectedFilter& expected) {
  // The engine sets other flags on its own account.
  constexpr std::uint32_t lifetime_flags = flag_persistent | filter_flag_boot_time | filter_flag_disabled;

  bool differs = found.filterKey != expected.key;
  const auto judge = [&](bool holds, const std::string& otherwise) {
    differs |= !holds;
    return holds ? "ok" : otherwise;
  };
  auto report = fmt::format("sublayer={} provider={} flags={} providerData={} id={} spec={}",
                            judge(found.subLayerKey == transition_sublayer.key, "foreign"),
                            judge(is_our_provider(found.providerKey), "foreign"),
                            judge((found.flags & lifetime_flags) == flag_persistent, fmt::format("{:#x}", found.flags)),
                            judge(is_our_data(found.providerData), std::to_string(found.providerData.size)),
                            judge(expected.id.value_or(found.filterId) == found.filterId, "changed"),
                            judge(expected.native().does_the_same_as(found), "diverged"));
  return differs ? std::optional(std::move(report)) : std::nullopt;
}

bool is_ours(const FWPM_PROVIDER0& provider) {
  return (provider.flags & flag_persistent) != 0 && is_our_data(provider.providerData);
}

// The weight is not compared: when ours is taken, the engine gives the sublayer the nearest free one.
bool is_ours(const FWPM_SUBLAYER0& sublayer) {
  return (sublayer.flags & flag_persistent) != 0 && is_our_provider(sublayer.providerKey) &&
         is_our_data(sublayer.providerData);
}

bool is_ours(const FWPM_FILTER0& filter) {
  return filter.subLayerKey == transition_sublayer.key && is_our_provider(filter.providerKey);
}

}  // namespace wfp
