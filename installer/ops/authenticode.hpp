// Whether a program carries a signature that Windows trusts, and whose it is.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/win/path.hpp"

namespace ops {

// With `file`, the program's file held open, Windows reads that file and not whatever bears the path meanwhile.
Result<> verify_authenticode(const win::Path& program, HANDLE file = nullptr);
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

// As the other, and who signed it, with the chain built and judged by the machine's engine alone, which trusts no root
// that only the running account's own store holds. The program's file has to be held open.
Result<Signer> verify_signer(const win::Path& program, HANDLE file);
// The signer has to bear the whole of that name, in any letter case.
Result<> verify_authenticode(const win::Path& program, std::string_view publisher);

}  // namespace ops
