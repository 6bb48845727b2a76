#include "service/setup/access.hpp"

#include <windows.h>

#include <sddl.h>

#include "common/base/unicode.hpp"
#include "common/win/security.hpp"
#include "tests/support/check.hpp"

namespace {

// What a descriptor allows `sid`, summed over the ACEs that carry all of `flags`.
ACCESS_MASK allowed(std::string_view sddl, std::string_view sid, BYTE flags = 0) {
  const auto descriptor = MUST(win::SecurityDescriptor::from_sddl(sddl));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  REQUIRE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
  REQUIRE((present && dacl));
  win::LocalMemory<void> wanted;
  REQUIRE(ConvertStringSidToSidW(base::to_wide(sid).c_str(), wanted.put()));
  ACCESS_MASK sum = 0;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    REQUIRE(GetAce(dacl, index, &entry));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & flags) != flags) continue;
    if (EqualSid(const_cast<DWORD*>(&ace->SidStart), wanted.get())) sum |= ace->Mask;
  }
  return sum;
}

}  // namespace

TEST_CASE("an installation's own account may read its folder, and may open no record that the service keeps there") {
  const std::string user = "S-1-5-21-1-2-3-1001";
  for (const setup::Readers& readers : {setup::Readers{user}, setup::interactive_users}) {
    const std::string sid = readers.only_sid ? user : "S-1-5-4";
    CAPTURE(sid);
    CHECK(allowed(readers.folder_sddl(), sid) != 0);
    // A record that the service writes later takes what the folder hands on to files; one there already, its own list.
    CHECK(allowed(readers.folder_sddl(), sid, OBJECT_INHERIT_ACE) == 0);
    CHECK(allowed(readers.other_file_sddl(), sid) == 0);
    CHECK(allowed(readers.shared_file_sddl(), sid) == (FILE_GENERIC_READ | FILE_EXECUTE));
  }
}
