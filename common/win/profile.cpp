#include "common/win/profile.hpp"

#include <userenv.h>

#include "common/base/text.hpp"
#include "common/win/library.hpp"
#include "common/win/registry.hpp"
#include "common/win/token.hpp"

namespace win {
namespace {

constexpr std::string_view profile_list = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList)";

// A null token leaves every account's own variables out.
Result<Path> expand_with_system_variables(const std::wstring& text) {
  std::wstring units(32'768, L'\0');
  const auto expand = LATE_IMPORT(userenv, ExpandEnvironmentStringsForUserW);
  TRY(check(expand(nullptr, text.c_str(), units.data(), static_cast<DWORD>(units.size()))));
  units.resize(units.find(L'\0'));
  return Path(std::move(units));
}

Result<Path> recorded_profile_dir_of(const std::string& sid) {
  const auto profile =
      TRY(RegistryKey::open(HKEY_LOCAL_MACHINE, std::string(profile_list) + '\\' + sid, KEY_QUERY_VALUE));
  const auto recorded = TRY(profile.read("ProfileImagePath")).text();
  if (!recorded || recorded->empty()) return fail(os_error(ERROR_INVALID_DATA));
  return expand_with_system_variables(*recorded);
}

}  // namespace

Result<Path> recorded_profile_dir() {
  return recorded_profile_dir_of(TRY(process_user_sid(GetCurrentProcess())));
}

Result<std::vector<Path>> others_recorded_profile_dirs() {
  const std::string own = TRY(process_user_sid(GetCurrentProcess()));
  const auto list = TRY(RegistryKey::open(HKEY_LOCAL_MACHINE, profile_list, KEY_ENUMERATE_SUB_KEYS));
  std::vector<Path> dirs;
  for (const std::string& sid : TRY(list.subkey_names())) {
    if (base::equals_ignore_ascii_case(sid, own)) continue;
    if (auto dir = recorded_profile_dir_of(sid)) dirs.push_back(std::move(*dir));
  }
  return dirs;
}

}  // namespace win
