// Whether a program carries a signature that Windows trusts, and whose it is.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/win/path.hpp"

namespace ops {

// With `file`, the program's file held open, Windows reads that file and not whatever bears the path meanwhile.
Result<> verify_authenticode(const win::Path& program, HANDLE file = nullptr);
// Who made a signature: the subject of the certificate that made it, as that certificate encodes it. A certificate
// authority that Windows trusts vouches for the subject; what else the certificate says may change when it is renewed.
struct Signer {
  std::string subject;

  bool operator==(const Signer&) const = default;
};

// As the other, and who signed it. The program's file has to be held open.
Result<Signer> verify_signer(const win::Path& program, HANDLE file);
// The signer has to bear the whole of that name, in any letter case.
Result<> verify_authenticode(const win::Path& program, std::string_view publisher);

}  // namespace ops
