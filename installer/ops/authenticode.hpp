// Whether a program carries a signature that Windows trusts, and whose it is.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace ops {

// Every check builds and judges the signer's chain with the machine's engine alone, which trusts no root that only the
// running account's own store holds: an elevated run's account is its user's, whose unelevated programs may add one.
// `file` is the program's file held open, so that Windows reads that file and not whatever bears the path meanwhile.
Result<> verify_authenticode(const win::Path& program, HANDLE file);
// Who made a signature, and through whom the machine trusts it: the subject of the certificate that made it, as that
// certificate encodes it, and the encoded certificates that issued it and that stand at the root of its chain. What
// else the signing certificate says may change when it is renewed; its issuer and root are compared whole, as a
// second authority may bear the same names.
struct Signer {
  std::string subject;
  std::string issuer;  // the root itself where the root issued it
  std::string root;

  bool operator==(const Signer&) const = default;
};

// As `verify_authenticode` above, and who signed it.
Result<Signer> verify_signer(const win::Path& program, HANDLE file);
// As `verify_signer`, and the signing certificate has to bear the whole of that name, in any letter case. The file is
// opened here and given back held, shared for reading only, so that the program started is the one checked.
Result<win::Handle> verify_authenticode(const win::Path& program, std::string_view publisher);

}  // namespace ops
