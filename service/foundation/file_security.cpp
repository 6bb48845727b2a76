#include "service/foundation/file_security.hpp"

#include "common/win/security.hpp"

namespace foundation {

Result<> apply_file_sddl(const Path& path, std::string_view sddl) {
  const auto descriptor =
      TRY(win::SecurityDescriptor::from_sddl(sddl).context("не удалось подготовить ACL для {}", path));
  constexpr SECURITY_INFORMATION protected_list = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  return win::check(SetFileSecurityW(path.c_str(), protected_list, descriptor.get()))
      .context("не удалось применить ACL к {}", path);
}

}  // namespace foundation
