/*
 * Builds and reads policy names, and compares policies with lists by two measures. `contains`
 * wants every field equal, while `list_stale_policies` looks at the name alone. A policy whose
 * settings changed under a kept name is thus missing by the first measure, yet not stale by the
 * second.
 */
#include "service/lanes/network_priority/policy.hpp"

#include "common/base/text.hpp"

namespace network_priority {

std::string policy_name(std::string_view kind, std::size_t number) {
  return fmt::format("{}{} {}", lane_prefix, kind, number);
}

bool is_of_kind(const PolicySpec& policy, std::string_view kind) {
  // The space after the kind makes the whole word count: "lan" matches "lan 3" but not "lane 3".
  return policy.name.starts_with(fmt::format("{}{} ", lane_prefix, kind));
}

bool is_limit(const PolicySpec& policy) {
  return policy.name == limit_name;
}

bool is_exemption(const PolicySpec& policy) {
  return is_of_kind(policy, "pass") || is_of_kind(policy, "lan");
}

bool is_current_policy(const PolicySpec& policy) {
  // A limit for a protocol other than TCP counts as an older form.
  return policy.prefix.empty() && !is_of_kind(policy, "exempt") && (!is_limit(policy) || policy.protocol == "TCP");
}

bool is_limit_name(std::string_view name) {
  return base::equals_ignore_ascii_case(name, limit_name);
}

bool is_reported(const Names& reported, const PolicySpec& policy) {
  return std::ranges::any_of(
      reported, [&](const std::string& name) { return base::equals_ignore_ascii_case(name, policy.name); });
}

bool contains(const Policies& policies, const PolicySpec& policy) {
  return std::ranges::find(policies, policy) != policies.end();
}

Names names_of(const Policies& policies) {
  Names names;
  for (const PolicySpec& policy : policies) names.push_back(policy.name);
  return names;
}

Policies list_stale_policies(const Policies& held, const Policies& wanted) {
  return select(held, [&](const PolicySpec& policy) {
    return std::ranges::find(wanted, policy.name, &PolicySpec::name) == wanted.end();
  });
}

}  // namespace network_priority
