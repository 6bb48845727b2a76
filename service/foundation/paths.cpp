#include "service/foundation/paths.hpp"

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/file.hpp"

namespace foundation {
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

Result<bool> path_exists(const Path& path) {
  const auto own = win::link_metadata(path).context("failed to inspect {}", path);
  if (!own && !win::is_not_found(own.error())) return fail(own.error());
  return own.has_value();
}

Result<bool> regular_file_exists(const Path& path) {
  const auto own = win::link_metadata(path).context("не удалось проверить {}", path);
  if (!own && !win::is_not_found(own.error())) return fail(own.error());
  return own && own->is_plain_file();
}

Result<Path> canonicalize_regular_file(const Path& path, std::string_view label) {
  const win::Metadata own = TRY(win::link_metadata(path).context("не удалось проверить {} {}", label, path));
  if (!own.is_plain_file()) return fail("{} не является обычным файлом", label);
  return win::final_path(path).context("не удалось нормализовать {} {}", label, path);
}

}  // namespace foundation
