/*
 * Compares, trims, splits and escapes UTF-8 text. The ASCII functions work byte by byte, which
 * cannot touch part of a longer character, since all bytes of one are 0x80 or above. The functions
 * that deal with white space or control characters go by decode_utf8 instead. Trimming and
 * splitting return views into the caller's text, which must outlive them.
 */
#include "common/base/text.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "common/base/unicode.hpp"

namespace base {

std::string to_ascii_lower(std::string_view text) {
  std::string lowered(text);
  // A char argument selects the overload for single characters, so this is no recursion.
  for (char& c : lowered) c = to_ascii_lower(c);
  return lowered;
}

std::string to_ascii_upper(std::string_view text) {
  std::string raised(text);
  for (char& c : raised) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
  return raised;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view start) {
  // substr cuts at the end of a shorter text, and the comparison then fails on the unequal
  // lengths.
  return equals_ignore_ascii_case(text.substr(0, start.size()), start);
}

bool ends_with_ignore_ascii_case(std::string_view text, std::string_view end) {
  // The size test must come first, or the subtraction would wrap and substr would throw.
  return text.size() >= end.size() && equals_ignore_ascii_case(text.substr(text.size() - end.size()), end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = decode_utf8(text);
    if (!is_white_space(step.code_point)) break;
    text.remove_prefix(step.length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // first_bytes steps back over continuation bytes, so the remainder starts at the last
    // character: for "a" and U+3000, four bytes in all, it goes from 3 to 1.
    const std::string_view before_last = first_bytes(text, text.size() - 1);
    const Utf8Step last = decode_utf8(text.substr(before_last.size()));
    // The lengths differ when stray continuation bytes follow a blank. Without this test they
    // would be cut off along with it.
    if (!is_white_space(last.code_point) || before_last.size() + last.length != text.size()) break;
    text = before_last;
  }
  return text;
}

std::string_view trim_end(std::string_view text, std::string_view characters) {
  // If nothing else is left, the search gives npos, and npos + 1 is 0, so the result is empty.
  return text.substr(0, text.find_last_not_of(characters) + 1);
}

std::string collapse_white_space(std::string_view text) {
  std::string collapsed;
  for (text = trim(text); !text.empty();) {
    if (const Utf8Step step = decode_utf8(text); is_white_space(step.code_point)) {
      collapsed += ' ';
      // Skips the whole run at once. As the text was trimmed first, something follows each run and
      // no blank ends the result.
      text = trim_start(text);
    } else {
      collapsed += text.substr(0, step.length);
      text.remove_prefix(step.length);
    }
  }
  return collapsed;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t end; (end = text.find(separator)) != text.npos; text.remove_prefix(end + 1)) {
    pieces.push_back(text.substr(0, end));
  }
  // The rest after the last separator, even if empty: "a," gives "a" and "", and empty text gives
  // one empty piece.
  pieces.push_back(text);
  return pieces;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string replaced;
  // An empty `from` would be found at 0 forever without moving on. The search continues behind
  // each match in the source, so text put in by `to` is not searched again: "aaa" with "aa" to "b"
  // gives "ba".
  for (std::size_t at; !from.empty() && (at = text.find(from)) != text.npos; text.remove_prefix(at + from.size())) {
    replaced.append(text.substr(0, at)).append(to);
  }
  return replaced.append(text);
}

std::string one_line(std::string_view text) {
  constexpr std::pair<char32_t, std::string_view> named[] = {{U'\r', "\\r"}, {U'\n', "\\n"}, {U'\t', "\\t"}};
  std::string line;
  line.reserve(text.size());
  for (Utf8Step step; !text.empty(); text.remove_prefix(step.length)) {
    step = decode_utf8(text);
    const char32_t c = step.code_point;
    // Looked up first, because these three are control characters too and would otherwise be
    // written as "\x0d", "\x0a" and "\x09".
    const auto name = std::ranges::find(named, c, &std::pair<char32_t, std::string_view>::first);
    if (name != std::end(named)) {
      line += name->second;
    } else if (step.valid && (c < 0x20 || c == 0x7F)) {
      line += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (step.valid && ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029)) {
      line += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      line += text.substr(0, step.length);  // bytes that are not well formed stay as they came
    }
  }
  return line;
}

bool is_sid_text(std::string_view text) {
  // The scan starts behind "S-1-", whose "S" it would refuse, and the lower limit of 5 demands at
  // least one character there.
  return text.size() >= 5 && text.size() <= 184 && text.starts_with("S-1-") &&
         text.find_first_not_of("0123456789-", 4) == text.npos;
}

}  // namespace base
