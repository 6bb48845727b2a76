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

struct PathKeys {
  win::RegistryKey environment;
  win::RegistryKey marker;
  RegistryString variable;
  std::string marked;
};

Result<PathKeys> open_path_keys(const Installation& installation) {
  const HKEY root = registry_root(installation.scope);
  auto environment = TRY(win::open_environment_key(root).or_fail("Не удалось открыть раздел реестра Environment"));
  auto marker = TRY(create_registry_key(root, product::path_marker_key));
  RegistryString variable = TRY(read_or_empty(environment, "Path"));
  std::string marked = TRY(read_or_empty(marker, product::path_marker_value)).text;
  return PathKeys{std::move(environment), std::move(marker), std::move(variable), std::move(marked)};
}

Result<> write_path(const PathKeys& keys, const win::PathVariable& path) {
  const auto joined = path.joined();
  if (!joined) return fail("Переменная PATH превышает допустимую длину");
  return write_registry_string(keys.environment, "Path", base::to_utf8(*joined), keys.variable.type);
}

}  // namespace

Result<> add_path_entry(const Installation& installation) {
  const std::string dir = installation.dir.text();
  // It would fall apart into entries that name other folders and that no uninstall could find again.
  if (dir.contains(';')) return fail("Каталог {} нельзя добавить в PATH", dir);
  const PathKeys keys = TRY(open_path_keys(installation));
  const bool is_marked = win::path_entry_key(keys.marked) == win::path_entry_key(dir);

  win::PathVariable path(keys.variable.text);
  // The marker names only an entry that an install added, so that an uninstall leaves alone one that the user had.
  if (!is_marked && !win::path_entry_key(keys.marked).empty()) path.drop(keys.marked);
  const bool is_ours = is_marked || !path.contains(dir);
  if (!path.contains(dir)) path.append(dir);

  TRY(write_path(keys, path));
  const auto noted = is_ours ? write_registry_string(keys.marker, product::path_marker_value, dir)
                             : win::unless_missing(keys.marker.remove(product::path_marker_value));
  win::broadcast_environment_change();
  return noted;
}

std::optional<std::string> find_path_entry(const Installation& installation, const Place& place) {
  const auto marked =
      read_registry_string_at(registry_root(installation.scope), product::path_marker_key, product::path_marker_value);
  if (!marked || !place.is(Path(win::trim_quotes(*marked)))) return std::nullopt;
  return marked;
}

// The entry that the install added is the one spelt as the marker spells it.
Result<> remove_path_entry(const Installation& installation, const std::string& found) {
  const PathKeys keys = TRY(open_path_keys(installation));
  if (keys.marked != found) return {};
  win::PathVariable path(keys.variable.text);
  path.drop(found);
  TRY(write_path(keys, path));
  const auto noted = win::unless_missing(keys.marker.remove(product::path_marker_value));
  win::broadcast_environment_change();
  return noted;
}

}  // namespace ops
