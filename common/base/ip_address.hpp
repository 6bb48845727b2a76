// IPv4 and IPv6 addresses and prefixes, and their text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

enum class IpVersion : std::uint8_t { v4, v6 };

struct IpAddress {
  IpVersion version = IpVersion::v4;
  std::array<std::uint8_t, 16> octets{};  // in network order; IPv4 uses the first four

  // Dotted decimal without leading zeros, or any IPv6 form of RFC 4291 without a zone.
  static std::optional<IpAddress> parse(std::string_view text);
  // Only the very text that `text` writes.
  static std::optional<IpAddress> parse_canonical(std::string_view text);

  // Dotted decimal, or the form of RFC 5952.
  std::string text() const;

  bool is_v4() const { return version == IpVersion::v4; }
  unsigned bit_count() const { return is_v4() ? 32 : 128; }
  std::span<const std::uint8_t> bytes() const { return {octets.data(), bit_count() / 8}; }

  bool is_unspecified() const;
  bool is_loopback() const;
  bool is_multicast() const;
  bool is_v4_mapped() const;

  // With every bit after the first `length` cleared.
  IpAddress masked(unsigned length) const;

  auto operator<=>(const IpAddress&) const = default;
};

struct IpPrefix {
  IpAddress address;  // as written: bits beyond the length may be set
  std::uint8_t length = 0;

  // A canonical address, "/" and a length in plain decimal that fits the address.
  static std::optional<IpPrefix> parse_canonical(std::string_view text);

  bool contains(const IpAddress& other) const { return other.masked(length) == address.masked(length); }

  auto operator<=>(const IpPrefix&) const = default;
};

}  // namespace base
