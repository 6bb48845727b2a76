#include "installer/ops/path_entry.hpp"

#include "common/base/unicode.hpp"
#include "common/win/error.hpp"
#include "common/win/search_path.hpp"
#include "installer/ops/registry.hpp"
#include "product.hpp"

namespace ops {
namespace {

Result<RegistryString> read_or_empty(const win::RegistryKey& key, std::string_view name) {
  return TRY(read_registry_string(key, name)).value_or(RegistryString{"", REG_EXPAND_SZ});
}

}  // namespace

Result<> update_path_entry(const Installation& installation, PathChange change) {
  const std::string dir = installation.dir.text();
  // It would fall apart into entries that name other folders and that no uninstall could find again.
  if (dir.contains(';')) return fail("Каталог {} нельзя добавить в PATH", dir);

  const HKEY root = registry_root(installation.scope);
  const auto environment =
      TRY(win::open_environment_key(root).or_fail("Не удалось открыть раздел реестра Environment"));
  const auto marker = TRY(create_registry_key(root, product::path_marker_key));
  const RegistryString variable = TRY(read_or_empty(environment, "Path"));
  const std::string marked = TRY(read_or_empty(marker, product::path_marker_value)).text;
  const bool is_marked = win::path_entry_key(marked) == win::path_entry_key(dir);

  win::PathVariable path(variable.text);
  // The marker names only an entry that an install added, so that an uninstall leaves alone one that the user had.
  bool is_ours = false;
  if (change == PathChange::add) {
    if (!is_marked && !win::path_entry_key(marked).empty()) path.drop(marked);
    is_ours = is_marked || !path.contains(dir);
    if (!path.contains(dir)) path.append(dir);
  } else {
    if (!is_marked) return {};
    path.drop(dir);
  }

  const auto joined = path.joined();
  if (!joined) return fail("Переменная PATH превышает допустимую длину");
  TRY(write_registry_string(environment, "Path", base::to_utf8(*joined), variable.type));
  const auto noted = is_ours ? write_registry_string(marker, product::path_marker_value, dir)
                             : win::unless_missing(marker.remove(product::path_marker_value));
  win::broadcast_environment_change();
  return noted;
}

}  // namespace ops
