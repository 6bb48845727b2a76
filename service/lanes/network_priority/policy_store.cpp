/*
 * Turns lists of policies into lines for two PowerShell scripts and reads back which names were
 * created or left. `create_policies` sends what is missing, and counts a policy as in place if it
 * was not sent or was reported "ok". `remove_policies` sends bare names. If a script cannot be
 * run, the answer is the cautious one: nothing that was sent counts as created, and everything
 * given counts as left.
 */
#include "service/lanes/network_priority/policy_store.hpp"

#include <functional>

#include "embedded/apply_policies_ps1.hpp"
#include "embedded/remove_policies_ps1.hpp"
#include "service/foundation/log.hpp"

namespace network_priority {
namespace {

using foundation::append_service_log;

// A new exemption sends the limit again, so that the script takes the limit away should that exemption fail.
Policies select_policies_to_create(const Policies& wanted, const Policies& in_place) {
  const auto is_new = [&](const PolicySpec& policy) { return !contains(in_place, policy); };
  const bool new_exemption = std::ranges::any_of(select(wanted, is_exemption), is_new);
  // With the limit in place, a new "pass 2" sends both, but a new "relay 2" goes alone.
  return select(wanted,
                [&](const PolicySpec& policy) { return is_new(policy) || (new_exemption && is_limit(policy)); });
}

void sort_policies_limit_last(Policies& policies) {
  std::ranges::stable_partition(policies, std::not_fn(is_limit));
}

void sort_names_limit_first(Names& names) {
  std::ranges::stable_partition(names, is_limit_name);
}

std::string format_number(std::optional<std::uint64_t> number) {
  return number ? std::to_string(*number) : "";
}

std::string format_port_range(std::optional<QosPortRange> range) {
  // An absent range still gives its tab, so that later columns keep their places. A whole line has
  // eleven columns.
  return range ? fmt::format("{}\t{}", range->start, range->end) : "\t";
}

// Of the policies that match a packet, Windows applies the one with the highest precedence.
std::string_view role_and_precedence(const PolicySpec& policy) {
  // An exemption at 200 wins over a mark at 127, and both win over the limit at 50, so the limit
  // catches only what no other policy of the lane matches.
  if (is_exemption(policy)) return "exempt\t200";
  return is_limit(policy) ? "gated\t50" : "\t127";
}

std::string build_policy_line(const PolicySpec& policy) {
  return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", policy.name, policy.protocol, format_port_range(policy.ports),
                     policy.app, format_number(policy.dscp), format_number(policy.throttle),
                     format_port_range(policy.source_ports), role_and_precedence(policy));
}

std::vector<std::string> build_apply_lines(const Policies& candidates) {
  std::vector<std::string> lines;
  for (const PolicySpec& policy : candidates) {
    // An older form gets no line, is never reported as created, and so drops out of what
    // `create_policies` gives.
    if (is_current_policy(policy)) {
      lines.push_back(build_policy_line(policy));
    } else {
      append_service_log("network priority: {} is an earlier candidate's policy, not created", policy.name);
    }
  }
  return lines;
}

// The names of the policies that it created.
Names run_apply_script(qos::ScriptRunner& scripts, const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  const auto run = scripts.run_powershell_job(embedded::apply_policies_ps1, lines, qos::ScriptKind::creating);
  if (!run) {
    append_service_log(run.error().message);
    return {};
  }
  if (!run->success()) append_service_log("network priority: some policies failed: {}", run->errors);
  return run->reported("ok");
}

Policies select_policies_left(const Policies& policies, const Names& reported) {
  // A failure that names no policy does not tell which were removed, so all count as left.
  if (reported.empty()) return policies;
  const bool limit_left = std::ranges::any_of(reported, is_limit_name);
  return select(policies, [&](const PolicySpec& policy) {
    // While the limit is left, its exemptions stay on the list even if unreported.
    return is_reported(reported, policy) || (limit_left && is_exemption(policy));
  });
}

}  // namespace

Policies create_policies(qos::ScriptRunner& scripts, const Policies& wanted, const Policies& in_place) {
  Policies candidates = select_policies_to_create(wanted, in_place);
  sort_policies_limit_last(candidates);
  const Names created = run_apply_script(scripts, build_apply_lines(candidates));
  // A limit that was sent again but not reported drops out here, though it was in place before.
  return select(
      wanted, [&](const PolicySpec& policy) { return !contains(candidates, policy) || is_reported(created, policy); });
}

std::optional<QosRemovalFailure> remove_policies(qos::ScriptRunner& scripts, const Policies& policies, Sweep sweep) {
  Names entries = names_of(policies);
  sort_names_limit_first(entries);
  // The star follows the names, so the limit stays first. It also makes the script run when no
  // policies are given.
  if (sweep == Sweep::yes) entries.emplace_back("*");
  if (entries.empty()) return std::nullopt;

  const auto run = scripts.run_powershell_job(embedded::remove_policies_ps1, entries, qos::ScriptKind::removing);
  if (!run) return QosRemovalFailure{run.error().message, policies};
  if (!run->success()) {
    return QosRemovalFailure{fmt::format("network priority: policies left: {}", run->errors),
                             select_policies_left(policies, run->reported("left"))};
  }
  if (!run->errors.empty()) append_service_log("network priority: {}", run->errors);
  return std::nullopt;
}

}  // namespace network_priority
