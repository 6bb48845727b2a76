#include "service/foundation/paths.hpp"

#include "common/win/file.hpp"

namespace foundation {

Result<bool> path_exists(const Path& path) {
  const auto own = TRY(win::if_found(win::link_metadata(path).context("failed to inspect {}", path)));
  return own.has_value();
}

Result<bool> regular_file_exists(const Path& path) {
  const auto own = TRY(win::if_found(win::link_metadata(path).context("не удалось проверить {}", path)));
  return own && own->is_plain_file();
}

Result<Path> canonicalize_regular_file(const Path& path, std::string_view label) {
  const win::Metadata own = TRY(win::link_metadata(path).context("не удалось проверить {} {}", label, path));
  if (!own.is_plain_file()) return fail("{} не является обычным файлом", label);
  return win::final_path(path).context("не удалось нормализовать {} {}", label, path);
}

}  // namespace foundation
