// Security descriptors, written as SDDL.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/win/handle.hpp"

namespace win {

class SecurityDescriptor {
 public:
  static Result<SecurityDescriptor> from_sddl(std::string_view sddl);

  PSECURITY_DESCRIPTOR get() const { return descriptor_.get(); }

  // For creating an object with this descriptor and a handle that is not inherited.
  SECURITY_ATTRIBUTES attributes() const { return {sizeof(SECURITY_ATTRIBUTES), get(), FALSE}; }

 private:
  LocalMemory<void> descriptor_;
};

// The handle needs READ_CONTROL.
Result<std::string> file_owner_sid(HANDLE file);

}  // namespace win
