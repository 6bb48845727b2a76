#include "common/win/profile.hpp"

#include <userenv.h>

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

}  // namespace win
