#include "service/lanes/kill_switch/rules.hpp"

#include "service/wfp/engine.hpp"

namespace kill_switch {
namespace {

using namespace wfp;
using enum Action;
using enum Direction;
using enum IpVersion;

constexpr std::uint8_t udp = 17;
constexpr std::uint8_t icmp_v6 = 58;

base::IpPrefix network(std::string_view text) {
  return base::IpPrefix::parse_canonical(text).value();
}

// Any program may use the client's port, so a request may go only where it stays on the link. The exception is the
// account of Windows' own client, which renews an IPv4 lease with the server that granted it, wherever that is.
Result<Rules> dhcp_rules() {
  const Condition from_dhcp_client = TRY(is_local_service().context("Не удалось подготовить условие LocalService"));
  const Condition over_udp = protocol_is(udp);
  const Condition to_all_v4_servers = remote_address_in(network("255.255.255.255/32"));
  const Condition to_all_v6_servers = remote_address_in(network("ff02::1:2/128"));
  const Condition from_the_link = remote_address_in(network("fe80::/10"));
  return Rules{
      {permit, {over_udp, local_port_is(68), remote_port_is(67), to_all_v4_servers}, outbound, v4},
      {permit, {over_udp, local_port_is(68), remote_port_is(67), from_dhcp_client}, outbound, v4},
      {permit, {over_udp, local_port_is(68), remote_port_is(67)}, inbound, v4},
      {permit, {over_udp, local_port_is(546), remote_port_is(547), to_all_v6_servers}, outbound, v6},
      {permit, {over_udp, local_port_is(546), remote_port_is(547), from_the_link}, inbound, v6},
  };
}

Rule neighbour_discovery_rule() {
  constexpr std::uint16_t router_solicitation = 133;
  constexpr std::uint16_t redirect = 137;
  Rule rule{.action = permit, .conditions = {protocol_is(icmp_v6), icmp_code_is(0)}, .version = v6};
  for (std::uint16_t type = router_solicitation; type <= redirect; ++type) {
    rule.conditions.push_back(icmp_type_is(type));
  }
  return rule;
}

Rule permit_within(const base::IpPrefix& prefix) {
  return {.action = permit,
          .conditions = {local_address_in(prefix), remote_address_in(prefix)},
          .version = prefix.address.version};
}

}  // namespace

Result<std::string> program_app_id(const win::Path& program) {
  if (!program.is_absolute()) return fail("Блокировка интернета без VPN получила неполный путь программы");
  return explain(app_id_of(program), "Windows Filtering Platform не определила программу блокировки интернета без VPN");
}

Result<Rules> base_rules() {
  Rules rules = TRY(dhcp_rules());
  rules.insert(rules.end(), {neighbour_discovery_rule(), {permit, {is_loopback()}}, {block}});
  return rules;
}

Rules adapter_rules(std::uint64_t luid) {
  return {{permit, {on_interface(luid)}}};
}

// Both ends must lie in the tailnet, because providers use the same IPv4 range for their own networks.
Rules tailnet_rules() {
  return {permit_within(network("100.64.0.0/10")), permit_within(network("fd7a:115c:a1e0::/48"))};
}

Rule program_rule(std::string app_id) {
  return {permit, {is_program(std::move(app_id))}};
}

Result<Rule> program_rule(const win::Path& program) {
  return program_rule(TRY(program_app_id(program)));
}

Result<Rule> local_system_program_rule(const win::Path& program) {
  Rule rule = TRY(program_rule(program));
  auto user = is_local_system();
  if (failed_with(user, ERROR_NO_DATA)) return fail("Не удалось определить размер условия LocalSystem");
  rule.conditions.push_back(TRY(std::move(user).context("Не удалось подготовить условие LocalSystem")));
  return rule;
}

}  // namespace kill_switch
