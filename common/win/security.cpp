#include "common/win/security.hpp"

#include <aclapi.h>
#include <sddl.h>

#include "common/base/unicode.hpp"
#include "common/win/token.hpp"

namespace win {

Result<SecurityDescriptor> SecurityDescriptor::from_sddl(std::string_view sddl) {
  const std::wstring units = base::to_wide(sddl);
  SecurityDescriptor converted;
  TRY(check(ConvertStringSecurityDescriptorToSecurityDescriptorW(units.c_str(), SDDL_REVISION_1,
                                                                 converted.descriptor_.put(), nullptr) &&
            converted.descriptor_));
  return converted;
}

Result<std::string> file_owner_sid(HANDLE file) {
  LocalMemory<void> descriptor;
  PSID owner = nullptr;
  TRY(check_status(GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                   descriptor.put())));
  return sid_text(owner);
}

}  // namespace win
