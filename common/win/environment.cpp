#include "common/win/environment.hpp"

#include <shlobj.h>
#include <userenv.h>

#include <cstdlib>
#include <cwchar>

#include "common/base/unicode.hpp"
#include "common/win/handle.hpp"
#include "common/win/library.hpp"

namespace win {
namespace {

// For the calls that fill a buffer and return the length, or 0 on failure. No path or variable is longer than this.
template <class Fill>
Result<Path> ask_for_path(Fill fill) {
  constexpr DWORD capacity = 32'768;
  std::wstring units(capacity, L'\0');
  const DWORD length = fill(units.data(), capacity);
  TRY(check(length > 0 && length < capacity));
  return Path(units.substr(0, length));
}

void destroy_environment_block(void* block) {
  LATE_IMPORT(userenv, DestroyEnvironmentBlock)(block);
}

void free_shell_memory(wchar_t* memory) {
  if (const auto release = system_function<decltype(CoTaskMemFree)>(L"ole32.dll", "CoTaskMemFree")) release(memory);
}

}  // namespace

std::vector<std::wstring> arguments() {
  if (__argc < 2) return {};
  return {__wargv + 1, __wargv + __argc};
}

std::vector<std::string> utf8_arguments() {
  std::vector<std::string> texts;
  for (const std::wstring& argument : arguments()) texts.push_back(base::to_utf8(argument));
  return texts;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
  if (value.empty()) return std::nullopt;
  value.resize(GetEnvironmentVariableW(name, value.data(), value.size()));
  return value;
}

Result<std::vector<std::wstring>> system_environment() {
  return user_environment(nullptr);
}

Result<std::vector<std::wstring>> user_environment(HANDLE token) {
  Owner<void*, destroy_environment_block> block;
  TRY(check(LATE_IMPORT(userenv, CreateEnvironmentBlock)(block.put(), token, FALSE)));
  std::vector<std::wstring> variables;
  for (auto* entry = static_cast<const wchar_t*>(block.get()); *entry; entry += std::wcslen(entry) + 1) {
    variables.emplace_back(entry);
  }
  return variables;
}

Result<Path> current_exe() {
  return ask_for_path([](wchar_t* units, DWORD capacity) { return GetModuleFileNameW(nullptr, units, capacity); });
}

Result<Path> system_dir() {
  return ask_for_path(GetSystemDirectoryW);
}

Result<Path> windows_dir() {
  return ask_for_path(GetSystemWindowsDirectoryW);
}

Path temp_dir() {
  // The newer call gives LocalSystem a folder that other users cannot write to.
  const auto newer = system_function<decltype(GetTempPathW)>(L"kernel32.dll", "GetTempPath2W");
  const auto ask = newer ? newer : GetTempPathW;
  return ask_for_path([ask](wchar_t* units, DWORD capacity) { return ask(capacity, units); }).value_or(Path("."));
}

Result<Path> full_path(const Path& path) {
  return ask_for_path(
      [&](wchar_t* units, DWORD capacity) { return GetFullPathNameW(path.c_str(), capacity, units, nullptr); });
}

Result<Path> long_path(const Path& path) {
  return ask_for_path([&](wchar_t* units, DWORD capacity) { return GetLongPathNameW(path.c_str(), units, capacity); });
}

Result<Path> known_folder(const GUID& id) {
  // Importing shell32 would nearly double the start-up time of a program that may never ask.
  const auto ask = system_function<decltype(SHGetKnownFolderPath)>(L"shell32.dll", "SHGetKnownFolderPath");
  Owner<wchar_t*, free_shell_memory> units;
  const HRESULT status = ask ? ask(id, 0, nullptr, units.put()) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  if (FAILED(status) || !units) return fail(os_error(status));
  return Path(std::wstring(units.get()));
}

}  // namespace win
