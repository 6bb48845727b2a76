#include "common/win/security.hpp"

#include <sddl.h>

#include "common/base/unicode.hpp"

namespace win {

Result<SecurityDescriptor> SecurityDescriptor::from_sddl(std::string_view sddl) {
  const std::wstring units = base::to_wide(sddl);
  SecurityDescriptor converted;
  TRY(check(ConvertStringSecurityDescriptorToSecurityDescriptorW(units.c_str(), SDDL_REVISION_1,
                                                                 converted.descriptor_.put(), nullptr) &&
            converted.descriptor_));
  return converted;
}

}  // namespace win
