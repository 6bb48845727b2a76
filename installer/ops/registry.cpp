#include "installer/ops/registry.hpp"

#include "common/base/unicode.hpp"

namespace ops {
namespace {

template <class T>
Result<T> with_code(Result<T> outcome, std::string_view what, std::string_view name) {
  if (outcome) return outcome;
  return fail("{} {} (код {})", what, name, outcome.error().code);
}

}  // namespace

Result<win::RegistryKey> create_registry_key(HKEY root, std::string_view subkey) {
  return with_code(win::RegistryKey::create(root, subkey, KEY_SET_VALUE | KEY_QUERY_VALUE),
                   "Не удалось открыть раздел реестра", subkey);
}

Result<> write_registry_string(const win::RegistryKey& key, std::string_view name, std::string_view text, DWORD type) {
  const std::wstring units = base::to_wide(text);
  // Its size in bytes, with the closing NUL, has to fit the 32 bits that the registry takes it in.
  if (units.size() + 1 >= 0x8000'0000) return fail("Строка реестра превышает допустимую длину");
  return with_code(key.write(name, win::RegistryValue::from_text(units, type)), "Не удалось записать параметр реестра",
                   name);
}

Result<> set_registry_dword(const win::RegistryKey& key, std::string_view name, DWORD number) {
  return with_code(key.write(name, win::RegistryValue::from_dword(number)), "Не удалось записать DWORD", name);
}

Result<std::optional<RegistryString>> read_registry_string(const win::RegistryKey& key, std::string_view name) {
  const auto value = TRY(with_code(win::if_found(key.read(name)), "Ошибка чтения реестра", name));
  if (!value) return std::nullopt;
  if (!value->is_text()) return fail("Неожиданный тип значения реестра {} ({})", name, value->type);
  auto text = value->whole_text();
  if (!text) return fail("Параметр реестра {} содержит некорректные символы UTF-16", name);
  return RegistryString{std::move(*text), value->type};
}

Result<> write_registry_default(HKEY root, std::string_view subkey, std::string_view text) {
  return write_registry_string(TRY(create_registry_key(root, subkey)), "", text);
}

std::optional<std::string> read_registry_string_at(HKEY root, std::string_view subkey, std::string_view name) {
  const auto key = win::RegistryKey::open(root, subkey, KEY_QUERY_VALUE);
  const auto value = key ? read_registry_string(*key, name).value_or(std::nullopt) : std::nullopt;
  return value ? std::optional(value->text) : std::nullopt;
}

}  // namespace ops
