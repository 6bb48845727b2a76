#include "service/protocol/config_paths.hpp"

#include <algorithm>

namespace protocol {
namespace {

constexpr std::string_view device_names[] = {"con", "prn", "aux", "nul"};
constexpr std::string_view numbered_devices[] = {"com", "lpt"};

bool is_device(std::string_view stem, std::span<const std::string_view> names) {
  return std::ranges::any_of(names,
                             [stem](std::string_view name) { return base::equals_ignore_ascii_case(stem, name); });
}

// A segment of only dots and blanks is a step up: Windows drops the dots and blanks that end a name.
bool is_step_up(std::string_view segment) {
  const bool only_dots = segment.find_first_not_of(". ") == std::string_view::npos;
  return only_dots && std::ranges::count(segment, '.') >= 2;
}

// The digits of a numbered device: Windows takes the superscripts one to three for digits too.
bool is_device_digit(std::string_view digit) {
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

}  // namespace

// Windows opens CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 as devices from any folder, in any letter case and
// with any extension; it drops the blanks that end the name, as in "aux .db", but not those that begin it. Most
// segments are told from them by their first letter.
bool is_device_name(std::string_view rest) {
  switch (base::to_ascii_lower(rest[0])) {
    case 'c':
    case 'p':
    case 'a':
    case 'n':
    case 'l': break;
    default: return false;
  }
  const auto stem_end = std::ranges::find_if(rest, [](char c) { return c == '.' || c == ':' || is_separator(c); });
  const std::string_view stem = base::trim_end(rest.substr(0, static_cast<std::size_t>(stem_end - rest.begin())), " ");
  if (stem.size() == 3) return is_device(stem, device_names);
  return stem.size() > 3 && is_device_digit(stem.substr(3)) && is_device(stem.substr(0, 3), numbered_devices);
}

bool climbs_out(std::string_view path) {
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto separator = std::ranges::find_if(path.substr(start), is_separator);
    const auto end = static_cast<std::size_t>(separator - path.begin());
    const std::string_view segment = path.substr(start, end - start);
    if (is_step_up(segment)) {
      if (--depth < 0) return true;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

bool is_url(std::string_view text) {
  const auto end = std::ranges::find_if_not(text, [](char c) {
    return base::is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  const auto scheme = static_cast<std::size_t>(end - text.begin());
  return scheme >= 2 && base::is_ascii_letter(text[0]) && text.substr(scheme).starts_with("://");
}

bool names_variable(std::string_view text) {
  for (std::size_t at = text.find('$'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('$', at + 1)) {
    const char next = text[at + 1];
    if (next == '{' || next == '_' || base::is_ascii_letter(next)) return true;
  }
  return false;
}

std::string_view file_named_by(std::string_view text, std::span<const std::string_view> prefixes) {
  const auto prefix = std::ranges::find_if(
      prefixes, [text](std::string_view each) { return base::starts_with_ignore_ascii_case(text, each); });
  if (prefix == prefixes.end()) return text;
  const std::string_view rest = text.substr(prefix->size());
  return base::trim(rest.substr(0, std::min(rest.rfind(':'), rest.size())));
}

std::string_view without_blanks(std::string_view text) {
  const auto plain = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  return !text.empty() && plain(text.front()) && plain(text.back()) ? text : base::trim(text);
}

bool leaves_stage(std::string_view text) {
  return leads_out(base::trim(text), [] { return true; });
}

bool is_path_like(std::string_view text) {
  return text.find_first_of("/\\:") != std::string_view::npos || text.contains("..");
}

bool is_bare_file(std::string_view text, bool expands_variables) {
  const std::string_view name = base::trim(text);
  return !is_path_like(name) && !leads_out(name, [] { return true; }) && !(expands_variables && names_variable(name));
}

}  // namespace protocol
