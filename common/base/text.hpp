// Small operations on UTF-8 text.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr char to_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr bool is_ascii_letter(char c) {
  return to_ascii_lower(c) >= 'a' && to_ascii_lower(c) <= 'z';
}

constexpr bool is_ascii_alphanumeric(char c) {
  return is_ascii_letter(c) || is_digit(c);
}

std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view start);
bool ends_with_ignore_ascii_case(std::string_view text, std::string_view end);

// Without Unicode white space at either end, or at one.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Without any of the given ASCII characters at the end.
std::string_view trim_end(std::string_view text, std::string_view characters);

// Trimmed, and with one blank for each run of Unicode white space.
std::string collapse_white_space(std::string_view text);

// Keeps empty pieces, so there is always one more piece than there are separators.
std::vector<std::string_view> split(std::string_view text, char separator);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// For a line of a log: every control character, and each of Unicode's separators of lines and paragraphs, is written
// as an escape ("\r", "\n", "\t", "\x1b", "\u2028"), so that no text can end its line or begin another. Backslashes
// stay as they are, for the paths that most lines name.
std::string one_line(std::string_view text);

template <class Texts>
std::string join(const Texts& texts, std::string_view separator) {
  std::string joined;
  std::string_view before;
  for (const auto& text : texts) {
    joined.append(before).append(text);
    before = separator;
  }
  return joined;
}

// The whole text as a number: digits only, after a "-" where T is signed.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text, int radix = 10) {
  T value{};
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  if (problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The same in decimal, where a "+" may come first.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) {
  return parse_integer<T>(text.substr(text.starts_with('+') ? 1 : 0));
}

// 5 to 184 characters: "S-1-", then only digits and dashes.
bool is_sid_text(std::string_view text);

}  // namespace base
