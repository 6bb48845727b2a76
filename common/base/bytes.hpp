// Binary data, which travels as `std::string` and `std::string_view`: hexadecimal, Base64 and little-endian numbers.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"

namespace base {

std::string to_hex(std::string_view bytes);  // in lower case
std::optional<std::string> from_hex(std::string_view text);

// Exactly `digits` hexadecimal digits, of either case.
bool is_hex(std::string_view text, std::size_t digits);
bool is_sha256_hex(std::string_view text);
bool is_lower_hex(std::string_view text, std::size_t digits);

std::string to_base64(std::string_view bytes);
// Strict: the standard alphabet, full padding, and no stray bits in the last character.
Result<std::string> from_base64(std::string_view text);

// The caller makes sure that the number lies within `bytes`.
template <std::unsigned_integral T>
constexpr T read_le(std::string_view bytes, std::size_t offset = 0) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= T{static_cast<unsigned char>(bytes[offset + i])} << 8 * i;
  return value;
}

template <std::unsigned_integral T>
void append_le(std::string& bytes, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<char>(value >> 8 * i));
}

}  // namespace base
