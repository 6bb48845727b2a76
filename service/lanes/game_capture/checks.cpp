#include "service/lanes/game_capture/checks.hpp"

#include <algorithm>

#include "common/base/text.hpp"

namespace game_capture {
namespace {

using protocol::AddressRange;

bool address_ranges_valid(const std::vector<AddressRange>& ranges, std::size_t limit) {
  const auto is_reversed = [](const AddressRange& range) { return range[0] > range[1]; };
  const auto collide = [](const AddressRange& range, const AddressRange& next) { return next[0] <= range[1]; };
  return ranges.size() <= limit && std::ranges::none_of(ranges, is_reversed) &&
         std::ranges::adjacent_find(ranges, collide) == ranges.end();
}

bool is_port_range(const protocol::PortRange& range) {
  return range[0] >= 1 && range[0] <= range[1];
}

}  // namespace

bool is_valid_ipv4_cidr(std::string_view text) {
  const std::size_t slash = text.find('/');
  const auto address = base::IpAddress::parse(text.substr(0, slash));
  const auto length = base::parse_unsigned<std::uint8_t>(slash == text.npos ? "32" : text.substr(slash + 1));
  return address && address->is_v4() && length && *length <= 32;
}

bool port_ranges_valid(const protocol::ConsolePhoneTargets& targets) {
  return (!targets.addresses || address_ranges_valid(*targets.addresses, 512)) &&
         address_ranges_valid(targets.excluded, 256) && targets.ports.size() <= 256 &&
         std::ranges::all_of(targets.ports, is_port_range);
}

}  // namespace game_capture
