/*
 * Tests each journal policy against the shapes a lane policy can have, and refuses the whole list
 * if one fails. `is_trusted` goes by the kind in the name and hands the remaining fields to the
 * check for that kind. The order of its tests matters, because the helpers do not repeat them:
 * source ports are ruled out once "lan" is dealt with, and a throttle once the limit is.
 */
#include "service/lanes/network_priority/trusted_shapes.hpp"

#include "common/base/ip_address.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "service/lanes/network_priority/wanted_set.hpp"

namespace network_priority {
namespace {

using base::IpAddress;
using base::IpPrefix;
using qos::expedited_dscp;

bool lies_in(const IpAddress& address, std::initializer_list<std::string_view> blocks) {
  // The parsed block is dereferenced unchecked, so each literal must be valid and canonical.
  return std::ranges::any_of(blocks, [&](auto block) { return IpPrefix::parse_canonical(block)->contains(address); });
}

bool is_cloud_metadata_address(const IpAddress& address) {
  return lies_in(address, {"169.254.169.254/32", "100.100.100.200/32", "fd00:ec2::254/128", "192.0.0.192/32"});
}

bool is_public(const IpAddress& address) {
  // IPv6 is admitted only from 2000::/3, which already leaves out link-local and unique local
  // addresses.
  return lies_in(address, {"0.0.0.0/0", "2000::/3"}) && !is_cloud_metadata_address(address) &&
         !lies_in(address, {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
                            "172.16.0.0/12", "192.0.2.0/24", "192.168.0.0/16", "198.51.100.0/24", "203.0.113.0/24",
                            "224.0.0.0/3", "2001:db8::/32"});
}

std::optional<IpPrefix> check_policy_prefix(std::string_view text) {
  const auto prefix = IpPrefix::parse_canonical(text);
  const bool accepted = prefix && prefix->address.masked(prefix->length) == prefix->address &&
                        prefix->length >= (prefix->address.is_v4() ? 8 : 16) && is_public(prefix->address);
  return accepted ? prefix : std::nullopt;
}

bool check_program_path(std::string_view path) {
  // The least length also makes it valid to read the drive letter, colon and backslash below.
  if (path.size() < 4 || base::count_chars(path) > 1024) return false;
  if (!base::is_ascii_letter(path[0]) || path.substr(1, 2) != ":\\") return false;
  path.remove_prefix(3);
  if (base::has_control(path) || path.find_first_of(":\"%*/<>?|") != path.npos) return false;
  const auto parts = base::split(path, '\\');
  // Windows drops a trailing dot or space from a file name, so such a part could lead to a
  // differently named file. The test for a dot also refuses "..", and the one for an empty part
  // refuses a doubled backslash.
  const auto is_odd = [](std::string_view part) { return part.empty() || part.ends_with(' ') || part.ends_with('.'); };
  return std::ranges::none_of(parts, is_odd) && parts.back().size() > 4 &&
         base::ends_with_ignore_ascii_case(parts.back(), ".exe");
}

// The word between the lane's prefix and the number; empty for a name of another form.
std::string_view numbered_kind(std::string_view name) {
  if (!name.starts_with(lane_prefix)) return {};
  const auto words = base::split(name.substr(lane_prefix.size()), ' ');
  // After the prefix, "relay 2" gives "relay". The limit has a single word there and gives
  // nothing, as does a number above 65535.
  return words.size() == 2 && base::parse_unsigned<std::uint16_t>(words[1]) ? words[0] : std::string_view();
}

bool matches_ports_only(const PolicySpec& policy, bool (*is_valid)(QosPortRange)) {
  return policy.ports && is_valid(*policy.ports) && policy.app.empty() && policy.prefix.empty();
}

bool matches_program_only(const PolicySpec& policy) {
  return !policy.ports && policy.prefix.empty();
}

bool is_trusted_limit(const PolicySpec& policy) {
  // A missing throttle becomes 0, which lies below the least upload limit and is refused.
  return (policy.protocol == "TCP" || policy.protocol == "Both") && !policy.ports && !policy.dscp &&
         is_upload_limit(policy.throttle.value_or(0)) && policy.app.empty() && policy.prefix.empty();
}

// Earlier versions marked by address: the core's traffic to one relay, or any program's to a game's network.
bool is_trusted_address_mark(const PolicySpec& policy, std::string_view kind) {
  const auto prefix = check_policy_prefix(policy.prefix);
  // A policy without a DSCP is refused too, since an empty optional equals neither value.
  if (!prefix || (policy.dscp != 0 && policy.dscp != expedited_dscp)) return false;
  if (kind == "direct") return policy.app.empty();
  // A relay is a single host, so the prefix must span all 32 or 128 bits. The leading backslash
  // makes the file name match as a whole.
  return prefix->length == prefix->address.bit_count() && check_program_path(policy.app) &&
         base::ends_with_ignore_ascii_case(policy.app, "\\sing-box.exe");
}

bool is_trusted_mark(const PolicySpec& policy, std::string_view kind) {
  if (kind == "discord") {
    return policy.dscp == expedited_dscp && matches_program_only(policy) &&
           std::ranges::count(discord_programs, policy.app) != 0;
  }
  if (kind != "relay" && kind != "direct") return false;
  // Marks by port have no address, so a "relay" or "direct" policy without ports can only be of
  // the older form.
  if (!policy.ports) return is_trusted_address_mark(policy, kind);
  return policy.dscp == expedited_dscp && matches_ports_only(policy, kind == "relay" ? is_relay_range : is_game_range);
}

bool is_trusted(const PolicySpec& policy) {
  const std::string_view kind = numbered_kind(policy.name);
  // Compared whole with the policies built today. This comes before the test for source ports
  // because half of these have them.
  if (kind == "lan") return contains(build_lan_pass_policies(), policy);
  if (policy.source_ports) return false;
  if (is_limit(policy)) return is_trusted_limit(policy);
  if (policy.throttle) return false;
  if (kind == "pass") return policy.protocol == "TCP" && policy.dscp == 0 && matches_ports_only(policy, is_game_range);
  if (kind == "exempt") {
    return policy.protocol == "Both" && policy.dscp == 0 && matches_program_only(policy) &&
           check_program_path(policy.app);
  }
  return policy.protocol == "UDP" && is_trusted_mark(policy, kind);
}

}  // namespace

bool check_journal_policies(const Policies& policies) {
  // An empty list passes.
  return std::ranges::all_of(policies, is_trusted);
}

}  // namespace network_priority
