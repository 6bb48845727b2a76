/*
 * Checks a request against fixed bounds and turns it into numbered policies; nothing is built
 * until the checks have passed. `mark` brings the marks, while an upload limit brings itself and
 * its exemptions together, whether or not marks are wanted. The tests for ranges and the limit
 * also serve to judge what a journal records, so narrowing them makes policies recorded earlier
 * fail there.
 */
#include "service/lanes/network_priority/wanted_set.hpp"

namespace network_priority {
namespace {

using Ranges = std::vector<QosPortRange>;

constexpr std::uint16_t first_unprivileged_port = 1024;

bool are_valid(const Ranges& ranges, bool (*is_valid)(QosPortRange)) {
  // An empty list passes; a ninth range fails the request.
  return ranges.size() <= 8 && std::ranges::all_of(ranges, is_valid);
}

Result<> check_request(const protocol::NetworkPriorityApplyRequest& request) {
  if (request.protocol != protocol::current_protocol) return fail("Несовместимая версия службы Quenderwick");
  if (!are_valid(request.game_tcp_port_ranges, is_game_range) ||
      !are_valid(request.relay_port_ranges, is_relay_range) || !are_valid(request.direct_port_ranges, is_game_range)) {
    return fail("Некорректные порты приоритета игры");
  }
  const auto limit = request.upload_limit_bits_per_second;
  if (!request.mark && !limit) return fail("Запрос приоритета игры ничего не включает");
  if (limit && !is_upload_limit(*limit)) return fail("Некорректный лимит фоновой загрузки");
  return {};
}

Ranges dedup_port_ranges(const Ranges& ranges) {
  Ranges distinct;
  for (const QosPortRange range : ranges) {
    // Only equal ranges are merged, and overlapping ones both stay. The order is kept, so the same
    // request gets the same numbers each time.
    if (std::ranges::find(distinct, range) == distinct.end()) distinct.push_back(range);
  }
  return distinct;
}

PolicySpec mark() {
  return {.protocol = "UDP", .dscp = qos::expedited_dscp};
}

PolicySpec exemption() {
  return {.protocol = "TCP", .dscp = 0};
}

void add_for_ranges(Policies& policies, std::string_view kind, PolicySpec policy, const Ranges& ranges) {
  // Numbers are given after merging: 5000 to 5010 twice, then 6000 to 6000, become 1 and 2.
  for (std::size_t number = 1; const QosPortRange range : dedup_port_ranges(ranges)) {
    policy.name = policy_name(kind, number++);
    policy.ports = range;
    policies.push_back(policy);
  }
}

void add_discord_marks(Policies& policies) {
  for (std::size_t number = 1; const std::string_view program : discord_programs) {
    PolicySpec& policy = policies.emplace_back(mark());
    policy.name = policy_name("discord", number++);
    policy.app = program;
  }
}

}  // namespace

bool is_relay_range(QosPortRange range) {
  // At least two ports and at most 30,000: 10000 to 39999 passes, 10000 to 40000 does not.
  return range.start >= first_unprivileged_port && range.end > range.start && range.end - range.start < 30'000;
}

bool is_game_range(QosPortRange range) {
  // One port is enough here, and 4096 are the most: 5000 to 9095 passes, 5000 to 9096 does not.
  return range.start >= first_unprivileged_port && range.end >= range.start && range.end - range.start < 4096;
}

bool is_upload_limit(std::uint64_t bits_per_second) {
  return bits_per_second >= 1'000'000 && bits_per_second <= 1'000'000'000;
}

Policies build_lan_pass_policies() {
  Policies policies;
  for (const std::uint16_t port : {445, 139, 27040}) {
    for (const auto side : {&PolicySpec::ports, &PolicySpec::source_ports}) {
      PolicySpec& policy = policies.emplace_back(exemption());
      // The size already counts the new policy, so the numbers run from 1 to 6: port 445 is 1 as
      // destination and 2 as source. Journal entries are compared with these whole, so a change of
      // ports or order makes recorded ones fail the check.
      policy.name = policy_name("lan", policies.size());
      policy.*side = QosPortRange{port, port};
    }
  }
  return policies;
}

Result<WantedSet> build_wanted_set(const protocol::NetworkPriorityApplyRequest& request) {
  TRY(check_request(request));
  Policies policies;
  if (request.mark) {
    add_for_ranges(policies, "relay", mark(), request.relay_port_ranges);
    add_for_ranges(policies, "direct", mark(), request.direct_port_ranges);
    if (request.mark_discord) add_discord_marks(policies);
  }
  if (const auto limit = request.upload_limit_bits_per_second) {
    std::ranges::copy(build_lan_pass_policies(), std::back_inserter(policies));
    add_for_ranges(policies, "pass", exemption(), request.game_tcp_port_ranges);
    // The DSCP is emptied outright because the field's default is the expedited mark. A request
    // with one relay range and a limit, and nothing else, gives 1 + 6 + 1 = 8 policies.
    policies.push_back({.name = std::string(limit_name), .protocol = "TCP", .dscp = std::nullopt, .throttle = limit});
  }
  return WantedSet{std::move(policies), request.mark};
}

}  // namespace network_priority
