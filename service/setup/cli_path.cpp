#include "service/setup/cli_path.hpp"

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/search_path.hpp"
#include "product.hpp"

namespace setup {
namespace {

using win::RegistryKey;

constexpr std::string_view path_value = "Path";

struct Order {
  bool add;
  HKEY root;
  std::string folder;
};

Result<Order> parse_order(const std::wstring& action, const std::wstring& scope, const std::wstring& folder) {
  const std::string where = base::to_ascii_lower(base::to_utf8(scope));
  const auto text = base::to_utf8_strict(folder);
  const bool add = action == L"add";
  if (!add && action != L"remove") return fail("некорректное действие для обновления PATH");
  if (where != "user" && where != "machine") return fail("некорректная область для обновления PATH");
  // A separator would make several entries, none of which could be removed again.
  if (!text || (add && text->contains(';'))) return fail("некорректный каталог для обновления PATH");
  if (base::trim(*text).empty()) return fail("пустой каталог для обновления PATH");
  return Order{add, where == "user" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, *text};
}

template <class T>
Result<T> with_code(Result<T> call, std::string_view what, std::string_view name) {
  if (!call) return fail("не удалось {} {} (код {})", what, name, call.error().code);
  return call;
}

struct RegistryString {
  std::string text;
  DWORD type;
};

Result<std::optional<RegistryString>> read_registry_string(const RegistryKey& key, std::string_view name) {
  const auto value = TRY(with_code(win::if_found(key.read(name)), "прочитать параметр реестра", name));
  if (!value) return std::nullopt;
  if (!value->is_text()) return fail("неожиданный тип параметра реестра {} ({})", name, value->type);
  const auto text = value->whole_text();
  if (!text) return fail("значение параметра реестра {} содержит некорректные символы UTF-16", name);
  return RegistryString{*text, value->type};
}

Result<> write_registry_string(const RegistryKey& key, std::string_view name, std::wstring_view text, DWORD type) {
  return with_code(key.write(name, win::RegistryValue::from_text(text, type)), "записать параметр реестра", name);
}

Result<> update_marker(const RegistryKey& key, const Order& order) {
  if (order.add) return write_registry_string(key, product::path_marker_value, base::to_wide(order.folder), REG_SZ);
  return with_code(win::unless_missing(key.remove(product::path_marker_value)), "удалить маркер",
                   product::path_marker_value);
}

// Whether anything had to change.
Result<bool> carry_out(const Order& order) {
  constexpr std::string_view opening = "открыть раздел реестра";
  const auto environment = TRY(with_code(win::open_environment_key(order.root), opening, "Environment"));
  const auto markers =
      TRY(with_code(RegistryKey::create(order.root, product::path_marker_key, KEY_QUERY_VALUE | KEY_SET_VALUE), opening,
                    "Quenderwick CLI"));
  const auto variable = TRY(read_registry_string(environment, path_value)).value_or(RegistryString{"", REG_EXPAND_SZ});
  const auto marker = TRY(read_registry_string(markers, product::path_marker_value));

  win::PathVariable entries(variable.text);
  if (order.add) {
    if (entries.contains(order.folder)) return false;
    entries.append(order.folder);
  } else {
    if (!marker || win::path_entry_key(marker->text) != win::path_entry_key(order.folder)) return false;
    entries.drop(order.folder);
  }

  const auto joined = entries.joined();
  if (!joined) return fail("переменная PATH превышает допустимую длину");
  TRY(write_registry_string(environment, path_value, *joined, variable.type));
  TRY(update_marker(markers, order));
  return true;
}

}  // namespace

Result<> update_cli_path(const std::wstring& action, const std::wstring& scope, const std::wstring& folder) {
  const Order order = TRY(parse_order(action, scope, folder));
  if (TRY(carry_out(order))) win::broadcast_environment_change();
  return {};
}

}  // namespace setup
