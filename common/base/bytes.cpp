#include "common/base/bytes.hpp"

#include "common/base/text.hpp"

namespace base {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";
constexpr std::string_view base64_digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned byte_at(std::string_view text, std::size_t offset) {
  return static_cast<unsigned char>(text[offset]);
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) text += {hex_digits[byte >> 4], hex_digits[byte & 15]};
  return text;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (!is_hex(text, text.size() / 2 * 2)) return std::nullopt;
  const auto digit = [&](std::size_t i) { return hex_digits.find(to_ascii_lower(text[i])); };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) bytes.push_back(static_cast<char>(digit(i) << 4 | digit(i + 1)));
  return bytes;
}

bool is_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdefABCDEF") == text.npos;
}

bool is_sha256_hex(std::string_view text) {
  return is_hex(text, 64);
}

bool is_lower_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && text.find_first_not_of(hex_digits) == text.npos;
}

std::string to_base64(std::string_view bytes) {
  std::string text;
  unsigned bits = 0;
  int count = 0;
  for (const unsigned char byte : bytes) {
    bits = bits << 8 | byte;
    for (count += 8; count >= 6; count -= 6) text.push_back(base64_digits[bits >> (count - 6) & 63]);
  }
  if (count > 0) text.push_back(base64_digits[bits << (6 - count) & 63]);
  return text.append(-text.size() % 4, '=');
}

Result<std::string> from_base64(std::string_view text) {
  const std::string_view digits = trim_end(text, "=");
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::size_t value = base64_digits.find(digits[i]);
    if (value == text.npos) return fail("Invalid symbol {}, offset {}.", byte_at(text, i), i);
    bits = bits << 6 | static_cast<unsigned>(value);
    if ((count += 6) >= 8) bytes.push_back(static_cast<char>(bits >> (count -= 8)));
  }

  const std::size_t end = digits.size();
  if (end < text.size() && end % 4 < 2) return fail("Invalid symbol {}, offset {}.", byte_at(text, end), end);
  if (end % 4 == 1) return fail("Invalid input length: {}", end);
  if (text.size() - end != -end % 4) return fail("Invalid padding");
  if ((bits & ((1u << count) - 1)) != 0) {
    return fail("Invalid last symbol {}, offset {}.", byte_at(text, end - 1), end - 1);
  }
  return bytes;
}

}  // namespace base
