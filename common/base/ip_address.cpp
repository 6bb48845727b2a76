/*
 * Turns text into addresses and prefixes, and addresses back into text. A colon sends the text to
 * the IPv6 parser, and any other text is read as dotted decimal. Both parsers collect octets in a
 * vector and check their number before they fill the fixed array. The canonical parsers accept an
 * address only if text() writes it back unchanged, so a change to text() also changes what they
 * accept.
 */
#include "common/base/ip_address.hpp"

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "common/base/text.hpp"

namespace base {
namespace {

using Octets = std::vector<std::uint8_t>;

std::optional<std::uint8_t> parse_plain_decimal(std::string_view text) {
  // A lone "0" passes but "01" does not. Empty text and values above 255 are left to
  // parse_integer, which refuses both.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  return parse_integer<std::uint8_t>(text);
}

bool append_dotted(Octets& octets, std::string_view text) {
  const auto numbers = split(text, '.');
  for (const std::string_view number : numbers) {
    const auto octet = parse_plain_decimal(number);
    if (!octet) return false;
    octets.push_back(*octet);
  }
  // Counted only after the loop, so "1.2.3" has already added three octets when it fails. Callers
  // drop the vector on false.
  return numbers.size() == 4;
}

// The groups on one side of "::". Only those that end the address may end in dotted decimal.
bool append_groups(Octets& octets, std::string_view text, bool ends_address) {
  // One side of "::" may be empty, as the head of "::1" is.
  if (text.empty()) return true;
  const auto groups = split(text, ':');
  for (const std::string_view& group : groups) {
    // Compares addresses, since an earlier group may hold the same text as the last one. This
    // works only while `group` is a reference into `groups`.
    if (ends_address && &group == &groups.back() && group.contains('.')) return append_dotted(octets, group);
    const auto value = parse_integer<std::uint16_t>(group, 16);
    // The length needs its own test because "00001" still parses as a 16-bit 1.
    if (!value || group.size() > 4) return false;
    octets.push_back(static_cast<std::uint8_t>(*value >> 8));
    octets.push_back(static_cast<std::uint8_t>(*value));
  }
  return true;
}

std::optional<IpAddress> parse_v6(std::string_view text) {
  const std::size_t gap = text.find("::");
  const bool has_gap = gap != text.npos;
  Octets head, tail;
  // Without a gap, substr(0, npos) makes the whole text the head. A second "::" would land in the
  // tail as an empty group, which parse_integer refuses.
  if (!append_groups(head, text.substr(0, gap), !has_gap)) return std::nullopt;
  if (has_gap && !append_groups(tail, text.substr(gap + 2), true)) return std::nullopt;
  // With a gap, 14 octets at most leave "::" at least one group to stand for. Without one, all 16
  // must be written.
  if (has_gap ? head.size() + tail.size() > 14 : head.size() != 16) return std::nullopt;

  IpAddress address{IpVersion::v6};
  // The array starts as zeros, so filling it from both ends leaves the gap zero: "1::2" sets
  // octets 0 to 1 and 14 to 15.
  std::ranges::copy(head, address.octets.begin());
  std::ranges::copy_backward(tail, address.octets.end());
  return address;
}

std::string dotted_text(const std::uint8_t* octets) {
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::string grouped_text(const IpAddress& address) {
  const auto group = [&](int i) { return address.octets[2 * i] << 8 | address.octets[2 * i + 1]; };
  int gap = -1;
  // Starting at 1 keeps a single zero group written out, and the strict comparison below lets the
  // first of equally long runs win: 1:0:0:2:0:0:3:4 becomes "1::2:0:0:3:4".
  int gap_length = 1;
  for (int i = 0, zeros = 0; i < 8; ++i) {
    zeros = group(i) == 0 ? zeros + 1 : 0;
    if (zeros > gap_length) {
      gap = i + 1 - zeros;
      gap_length = zeros;
    }
  }

  std::string text;
  for (int i = 0; i < 8; i += i == gap ? gap_length : 1) {
    text += i == gap ? "::" : fmt::format("{}{:x}", text.empty() || text.ends_with(':') ? "" : ":", group(i));
  }
  return text;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.contains(':')) return parse_v6(text);
  Octets octets;
  if (!append_dotted(octets, text)) return std::nullopt;
  return IpAddress{IpVersion::v4, {octets[0], octets[1], octets[2], octets[3]}};
}

std::optional<IpAddress> IpAddress::parse_canonical(std::string_view text) {
  const auto address = parse(text);
  // "2001:DB8::1" parses, but is written as "2001:db8::1" and so is refused.
  return address && address->text() == text ? address : std::nullopt;
}

std::string IpAddress::text() const {
  if (is_v4()) return dotted_text(&octets[0]);
  return is_v4_mapped() ? "::ffff:" + dotted_text(&octets[12]) : grouped_text(*this);
}

bool IpAddress::is_unspecified() const {
  return *this == IpAddress{version};
}

bool IpAddress::is_loopback() const {
  return is_v4() ? octets[0] == 127 : masked(120).is_unspecified() && octets[15] == 1;
}

bool IpAddress::is_multicast() const {
  return is_v4() ? octets[0] >> 4 == 0xE : octets[0] == 0xFF;
}

bool IpAddress::is_v4_mapped() const {
  return !is_v4() && masked(80).is_unspecified() && octets[10] == 0xFF && octets[11] == 0xFF;
}

IpAddress IpAddress::masked(unsigned length) const {
  IpAddress network = *this;
  for (std::uint8_t& octet : network.octets) {
    const unsigned kept = std::min(length, 8u);
    // The cast keeps the low byte: 0xFF00 >> 4 is 0xFF0, which leaves 0xF0. A length of 20 thus
    // gives the octet masks FF, FF, F0 and then zeros, because `kept` never exceeds what is left
    // of `length`.
    octet &= static_cast<std::uint8_t>(0xFF00 >> kept);
    length -= kept;
  }
  return network;
}

std::optional<IpPrefix> IpPrefix::parse_canonical(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == text.npos) return std::nullopt;
  const auto address = IpAddress::parse_canonical(text.substr(0, slash));
  const auto length = parse_plain_decimal(text.substr(slash + 1));
  // The length is checked against the version of the address, so "/33" fails after an IPv4 address
  // and passes after an IPv6 one.
  if (!address || !length || *length > address->bit_count()) return std::nullopt;
  return IpPrefix{*address, *length};
}

}  // namespace base
