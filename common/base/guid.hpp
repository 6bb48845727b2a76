// A GUID and its text, for code with or without the Windows headers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Laid out as Windows lays out a GUID, for `std::bit_cast`.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  // From the 16 bytes that it takes up in memory.
  static Guid from_bytes(std::string_view bytes);
  // From its 32 digits alone, of either case.
  static std::optional<Guid> from_digits(std::string_view digits);
  // Only the very text that `text` writes.
  static std::optional<Guid> parse(std::string_view text);

  // Both in lower case. The text is the digits in groups of 8, 4, 4, 4 and 12, joined by dashes and without braces.
  std::string digits() const;
  std::string text() const;

  bool operator==(const Guid&) const = default;
};

bool is_guid_text(std::string_view text);

}  // namespace base
