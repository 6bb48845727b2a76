/*
 * Decodes and encodes UTF-8 and converts it to and from UTF-16. The loops over UTF-8 move on by
 * the length that decode_utf8 reports, which is at least 1, so they end on malformed input too. It
 * reads the first byte without a test, so callers must check for empty text first. append_utf8
 * encodes whatever number it gets, and its callers here replace unpaired surrogates beforehand.
 */
#include "common/base/unicode.hpp"

#include <algorithm>

namespace base {
namespace {

constexpr bool is_continuation(char byte) {
  return (byte & 0xC0) == 0x80;
}

constexpr bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit < 0xDC00;
}

constexpr bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit < 0xE000;
}

constexpr bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Returns whether every surrogate was paired.
bool append_utf16(std::string& text, std::wstring_view units) {
  bool paired = true;
  text.reserve(text.size() + units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t code_point = units[i];
    // The bound is tested before the next unit is read, so a high surrogate at the very end counts
    // as unpaired.
    if (is_high_surrogate(code_point) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600. The increment consumes
      // the second unit, which would otherwise be seen again as unpaired.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (is_high_surrogate(code_point) || is_low_surrogate(code_point)) {
      code_point = replacement_character;
      paired = false;
    }
    append_utf8(text, code_point);
  }
  return paired;
}

}  // namespace

Utf8Step decode_utf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only begin overlong forms, and
  // anything above 0xF4 would exceed U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return {replacement_character, 1, false};

  // The second byte's range rules out overlong forms, surrogates and whatever lies beyond U+10FFFF.
  const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  unsigned lowest = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned highest = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes.
  char32_t code_point = lead & (0x7F >> length);
  // The narrowed range holds for the second byte only, so it is widened again after the first
  // round.
  for (std::size_t i = 1; i < length; ++i, lowest = 0x80, highest = 0xBF) {
    // A byte missing at the end reads as 0, which is below every allowed range, so a cut-off
    // character fails like a wrong byte.
    const unsigned byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    // Takes the bytes before the offending one, which is then decoded afresh: E2 82 41 gives one
    // replacement of length 2 and then "A".
    if (byte < lowest || byte > highest) return {replacement_character, i, false};
    code_point = code_point << 6 | (byte & 0x3F);
  }
  return {code_point, length, true};
}

void append_utf8(std::string& text, char32_t code_point) {
  if (code_point < 0x80) return text.push_back(static_cast<char>(code_point));
  const int tail = code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
  // The low byte of the shifted constant is the lead marker: 0xC0, 0xE0 or 0xF0 for one, two or
  // three further bytes. For U+20AC, tail is 2 and the lead 0xE0 | 2, which is E2; the loop adds
  // 82 and AC.
  text.push_back(static_cast<char>(0xFF80 >> tail | code_point >> 6 * tail));
  for (int i = tail - 1; i >= 0; --i) text.push_back(static_cast<char>(0x80 | (code_point >> 6 * i & 0x3F)));
}

std::size_t valid_utf8_length(std::string_view bytes) {
  std::size_t length = 0;
  while (length < bytes.size()) {
    const Utf8Step step = decode_utf8(bytes.substr(length));
    // A character cut off at the end also stops the count, so the length ends just before it.
    if (!step.valid) break;
    length += step.length;
  }
  return length;
}

bool is_utf8(std::string_view bytes) {
  return valid_utf8_length(bytes) == bytes.size();
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string text;
  for (Utf8Step step; !bytes.empty(); bytes.remove_prefix(step.length)) {
    step = decode_utf8(bytes);
    append_utf8(text, step.code_point);
  }
  return text;
}

std::size_t count_chars(std::string_view text) {
  // Each well-formed character has exactly one byte that is not a continuation, so no decoding is
  // needed.
  return text.size() - std::ranges::count_if(text, is_continuation);
}

// A limit inside a character moves back to its lead byte: two-byte U+00E9 with limit 1 gives an
// empty view. trim_end relies on this to find the last character.
std::string_view first_bytes(std::string_view text, std::size_t limit) {
  while (limit > 0 && limit < text.size() && is_continuation(text[limit])) --limit;
  return text.substr(0, limit);
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t length = 0;
  // A malformed sequence counts as one character for each step that decode_utf8 takes over it.
  for (; limit > 0 && length < text.size(); --limit) length += decode_utf8(text.substr(length)).length;
  return text.substr(0, length);
}

std::wstring to_wide(std::string_view text) {
  std::wstring units;
  // Enough for any input, as no character takes more units than bytes: four bytes become two
  // units.
  units.reserve(text.size());
  for (Utf8Step step; !text.empty(); text.remove_prefix(step.length)) {
    step = decode_utf8(text);
    if (step.code_point < 0x10000) {
      units.push_back(static_cast<wchar_t>(step.code_point));
    } else {
      units.push_back(static_cast<wchar_t>(0xD800 + ((step.code_point - 0x10000) >> 10)));
      // No subtraction is needed here, because 0x10000 has none of the low ten bits set. U+1F600
      // gives D83D and DE00.
      units.push_back(static_cast<wchar_t>(0xDC00 + (step.code_point & 0x3FF)));
    }
  }
  return units;
}

std::string to_utf8(std::wstring_view units) {
  std::string text;
  append_utf16(text, units);
  return text;
}

std::optional<std::string> to_utf8_strict(std::wstring_view units) {
  std::string text;
  // The text built so far, with its replacement characters, is dropped.
  if (!append_utf16(text, units)) return std::nullopt;
  return text;
}

bool is_white_space(char32_t c) {
  // The second range stops before U+200B, so the zero-width space does not count.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A) ||
         std::u32string_view(U" \u0085\u00A0\u1680\u2028\u2029\u202F\u205F\u3000").contains(c);
}

bool has_control(std::string_view text) {
  for (Utf8Step step; !text.empty(); text.remove_prefix(step.length)) {
    // Testing raw bytes would not do, since continuation bytes share the values 0x80 to 0x9F with
    // C1. Only a decoded U+0085, written C2 85, counts; a stray 85 becomes the replacement
    // character.
    step = decode_utf8(text);
    if (is_control(step.code_point)) return true;
  }
  return false;
}

}  // namespace base
