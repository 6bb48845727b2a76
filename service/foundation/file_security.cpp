#include "service/foundation/file_security.hpp"

#include "common/win/security.hpp"
#include "common/win/token.hpp"

namespace foundation {

Result<bool> is_ours(HANDLE file) {
  const std::string owner = TRY(win::file_owner_sid(file));
  return owner == "S-1-5-18" || owner == "S-1-5-32-544" || owner == TRY(win::process_user_sid(GetCurrentProcess()));
}

Result<> apply_file_sddl(const Path& path, std::string_view sddl) {
  const auto descriptor =
      TRY(win::SecurityDescriptor::from_sddl(sddl).context("не удалось подготовить ACL для {}", path));
  constexpr SECURITY_INFORMATION protected_list = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  return win::check(SetFileSecurityW(path.c_str(), protected_list, descriptor.get()))
      .context("не удалось применить ACL к {}", path);
}

}  // namespace foundation
