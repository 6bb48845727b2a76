// What a text of a configuration is to Windows when a core takes it for the name of a file: a core runs as LocalSystem
// with its stage as its working folder, and may keep and find files only there.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "common/base/text.hpp"

namespace protocol {

// Whether `text`, taken as a path from the stage, leads out of it: a drive, a root, a share or a device, a file URL,
// or a relative path that climbs above its start.
bool leaves_stage(std::string_view text);

// Whether `text` is more than a bare file name: it holds a separator, a colon or "..".
bool is_path_like(std::string_view text);

// Whether `text` is nothing, or the bare name of a file that stays in the stage; a core that expands the environment's
// variables in its paths may find another.
bool is_bare_file(std::string_view text, bool expands_variables);

// Whether `text` names an environment variable as "$NAME" or "${NAME}".
bool names_variable(std::string_view text);

// The FILE of a trimmed text "PREFIX:FILE:TAG" of one of the `prefixes`, or else the text itself.
std::string_view file_named_by(std::string_view text, std::span<const std::string_view> prefixes);
inline std::string_view file_of(std::string_view text, std::span<const std::string_view> prefixes) {
  return prefixes.empty() ? text : file_named_by(text, prefixes);
}

// Most texts have no blank at either end, and are told so without decoding a character.
std::string_view without_blanks(std::string_view text);

constexpr bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Whether the segment that begins `rest` names a device, which Windows opens from any folder.
bool is_device_name(std::string_view rest);

// A URL such as "https://host/path", whose scheme is longer than a drive's letter.
bool is_url(std::string_view text);

bool climbs_out(std::string_view path);

// The bytes after which a path may turn out to lead elsewhere: a separator before a segment that may name a device,
// and a dot that may begin a step up.
inline constexpr auto is_notable = [] {
  std::array<bool, 256> notable{};
  notable['/'] = notable['\\'] = notable['.'] = true;
  return notable;
}();

// `leaves_stage` of a trimmed text. Every text is judged, so each of its bytes is looked at once, and most only to be
// passed over. A device name counts as a segment of a path, and as the whole text where `names_file()` says that the
// setting is a path: "nul" is a device as a log's file, and a tag or a host elsewhere. A URL has no such segments, but
// only where the setting names no file: as a file's name, "ab://com1" is the device COM1 to Windows.
bool leads_out(std::string_view path, const auto& names_file) {
  if (path.empty()) return false;
  if (is_separator(path[0])) return true;
  if (path.size() >= 2 && base::is_ascii_letter(path[0]) && path[1] == ':') return true;
  if (base::starts_with_ignore_ascii_case(path, "file:")) return true;
  const auto is_path = [&] { return !is_url(path) || names_file(); };
  if (is_device_name(path) && (names_file() || std::ranges::any_of(path, is_separator)) && is_path()) return true;
  bool may_climb = false;
  for (std::size_t at = 0; at + 1 < path.size(); ++at) {
    if (!is_notable[static_cast<unsigned char>(path[at])]) continue;
    if (path[at] == '.') {
      may_climb = may_climb || path[at + 1] == '.' || path[at + 1] == ' ';
    } else if (is_device_name(path.substr(at + 1)) && is_path()) {
      return true;
    }
  }
  return may_climb && climbs_out(path);
}

}  // namespace protocol
