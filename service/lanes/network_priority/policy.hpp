// One QoS policy, and what its name says about it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/lanes/qos/script_runner.hpp"
#include "service/protocol/network_priority.hpp"

namespace network_priority {

using protocol::QosPortRange;

// The initial values are what a journal means when it leaves a field out.
struct PolicySpec {
  std::string name;
  std::string app;     // a program's file name or path; empty for any
  std::string prefix;  // of destination addresses; only earlier versions of the service used one
  std::string protocol = "UDP";
  std::optional<std::uint8_t> dscp = qos::expedited_dscp;
  std::optional<std::uint64_t> throttle;  // in bits per second
  std::optional<QosPortRange> ports;      // of the destination
  std::optional<QosPortRange> source_ports;
  bool operator==(const PolicySpec&) const = default;
};
constexpr auto describe(json::Tag<PolicySpec>) {
  using T = PolicySpec;
  using json::field;
  return json::record("PolicySpec", field("name", &T::name), field("app", &T::app), field("prefix", &T::prefix),
                      field("protocol", &T::protocol).defaulted(), field("dscp", &T::dscp).defaulted(),
                      field("throttle", &T::throttle).defaulted(), field("ports", &T::ports).defaulted(),
                      field("source_ports", &T::source_ports).defaulted());
}

using Policies = std::vector<PolicySpec>;
using Names = std::vector<std::string>;

// Every name is the prefix, a kind ("relay", "direct", "discord", "lan" or "pass"), a space and a number, or the limit.
inline constexpr std::string_view lane_prefix = "Quenderwick Gaming ";
inline constexpr std::string_view limit_name = "Quenderwick Gaming limit";

std::string policy_name(std::string_view kind, std::size_t number);
bool is_of_kind(const PolicySpec& policy, std::string_view kind);
bool is_limit(const PolicySpec& policy);
// A policy that takes its traffic out from under the limit.
bool is_exemption(const PolicySpec& policy);
// False for the forms that earlier versions of the service made. Those are removed, but never created again.
bool is_current_policy(const PolicySpec& policy);

// Windows ignores the case of a policy's name and may report it in another, so what a script reports is compared so.
bool is_limit_name(std::string_view name);
bool is_reported(const Names& reported, const PolicySpec& policy);

bool contains(const Policies& policies, const PolicySpec& policy);
Names names_of(const Policies& policies);
// Those of `held` whose name no wanted policy has.
Policies list_stale_policies(const Policies& held, const Policies& wanted);

template <class Test>
Policies select(Policies policies, Test test) {
  std::erase_if(policies, [&](const PolicySpec& policy) { return !test(policy); });
  return policies;
}

}  // namespace network_priority
