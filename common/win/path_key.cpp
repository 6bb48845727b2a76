#include "common/win/path_key.hpp"

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/file.hpp"

namespace win {
namespace {

std::string with_backslashes(std::string_view text) {
  return base::replace_all(text, "/", "\\");
}

std::string without_prefix(const std::string& text) {
  if (text.starts_with(R"(\\?\UNC\)")) return R"(\\)" + text.substr(8);
  return text.starts_with(R"(\\?\)") ? text.substr(4) : text;
}

std::string to_key(std::string_view text) {
  return base::to_lower(base::trim_end(text, "\\"));
}

}  // namespace

std::string normalize_path_key(const Path& path) {
  return to_key(with_backslashes(without_prefix(path.text())));
}

std::string canonical_path_key(const Path& path) {
  return to_key(without_prefix(with_backslashes(win::final_path(path).value_or(path).text())));
}

bool same_path(const Path& a, const Path& b) {
  return normalize_path_key(a) == normalize_path_key(b);
}

bool lies_in(const Path& path, const Path& folder) {
  const std::string key = normalize_path_key(path);
  const std::string root = normalize_path_key(folder);
  return key == root || key.starts_with(root + '\\');
}

}  // namespace win
