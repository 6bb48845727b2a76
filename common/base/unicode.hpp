// UTF-8, which all text inside the programs is, and its conversions to and from the UTF-16 of Win32.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t replacement_character = 0xFFFD;

struct Utf8Step {
  char32_t code_point;  // the replacement character where the bytes are not well formed
  std::size_t length;   // bytes taken; at least 1
  bool valid;
};

// The first character of a text that is not empty.
Utf8Step decode_utf8(std::string_view text);
void append_utf8(std::string& text, char32_t code_point);

// How many leading bytes are well formed.
std::size_t valid_utf8_length(std::string_view bytes);
bool is_utf8(std::string_view bytes);
// The bytes as text, with the replacement character for whatever is not well formed.
std::string to_utf8_lossy(std::string_view bytes);

std::size_t count_chars(std::string_view text);
// The longest start of `text` that splits no character and has at most so many bytes, or characters.
std::string_view first_bytes(std::string_view text, std::size_t limit);
std::string_view first_chars(std::string_view text, std::size_t limit);

// Both put the replacement character for what cannot be converted.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view units);
// Nothing when the units hold an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view units);

bool is_white_space(char32_t code_point);
bool has_control(std::string_view text);  // C0, DEL or C1

// Unicode's full lower-case mapping, the same on every system and in every locale.
std::string to_lower(std::string_view text);

}  // namespace base
