#include "common/win/search_path.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/library.hpp"

namespace win {
namespace {

constexpr std::size_t max_variable_units = 32'760;

auto names(std::string_view folder) {
  return [key = path_entry_key(folder)](std::string_view entry) { return path_entry_key(entry) == key; };
}

}  // namespace

std::string_view trim_quotes(std::string_view text) {
  text = base::trim_end(base::trim(text), "\"");
  return text.substr(std::min(text.find_first_not_of('"'), text.size()));
}

std::string path_entry_key(std::string_view entry) {
  return base::to_lower(base::trim_end(trim_quotes(entry), "\\"));
}

PathVariable::PathVariable(std::string_view text) {
  if (text.empty()) return;
  for (const std::string_view entry : base::split(text, ';')) append(entry);
}

bool PathVariable::contains(std::string_view folder) const {
  return std::ranges::any_of(entries_, names(folder));
}

void PathVariable::drop(std::string_view folder) {
  std::erase_if(entries_, names(folder));
}

std::optional<std::wstring> PathVariable::joined() const {
  std::wstring units = base::to_wide(base::join(entries_, ";"));
  if (units.size() > max_variable_units) return std::nullopt;
  return units;
}

Result<RegistryKey> open_environment_key(HKEY root) {
  const char* path =
      root == HKEY_LOCAL_MACHINE ? R"(SYSTEM\CurrentControlSet\Control\Session Manager\Environment)" : "Environment";
  return RegistryKey::open(root, path, KEY_QUERY_VALUE | KEY_SET_VALUE);
}

void broadcast_environment_change() {
  const auto send = LATE_IMPORT(user32, SendMessageTimeoutW);
  send(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 5'000, nullptr);
}

}  // namespace win
