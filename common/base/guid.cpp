#include "common/base/guid.hpp"

#include <algorithm>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"

namespace base {

Guid Guid::from_bytes(std::string_view bytes) {
  Guid guid{read_le<std::uint32_t>(bytes), read_le<std::uint16_t>(bytes, 4), read_le<std::uint16_t>(bytes, 6)};
  std::ranges::copy(bytes.substr(8, 8), guid.data4.begin());
  return guid;
}

std::optional<Guid> Guid::from_digits(std::string_view digits) {
  if (!is_hex(digits, 32)) return std::nullopt;
  Guid guid{*parse_integer<std::uint32_t>(digits.substr(0, 8), 16),
            *parse_integer<std::uint16_t>(digits.substr(8, 4), 16),
            *parse_integer<std::uint16_t>(digits.substr(12, 4), 16)};
  std::ranges::copy(*from_hex(digits.substr(16)), guid.data4.begin());
  return guid;
}

std::optional<Guid> Guid::parse(std::string_view text) {
  return is_guid_text(text) ? from_digits(replace_all(text, "-", "")) : std::nullopt;
}

std::string Guid::digits() const {
  return fmt::format("{:08x}{:04x}{:04x}{}", data1, data2, data3, to_hex(std::string(data4.begin(), data4.end())));
}

std::string Guid::text() const {
  std::string text = digits();
  for (const std::size_t dash : {8, 13, 18, 23}) text.insert(dash, 1, '-');
  return text;
}

bool is_guid_text(std::string_view text) {
  constexpr std::size_t group_sizes[] = {8, 4, 4, 4, 12};
  return std::ranges::equal(split(text, '-'), group_sizes, is_lower_hex);
}

}  // namespace base
