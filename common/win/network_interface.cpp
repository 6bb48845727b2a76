#include "common/win/network_interface.hpp"

// clang-format off: the IP helper's header declares its newer half only after those of Winsock
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
// clang-format on

#include "common/base/unicode.hpp"
#include "common/win/error.hpp"
#include "common/win/library.hpp"

namespace win {

Result<std::uint64_t> interface_luid(std::string_view alias) {
  NET_LUID luid{};
  TRY(check_status(LATE_IMPORT(iphlpapi, ConvertInterfaceAliasToLuid)(base::to_wide(alias).c_str(), &luid)));
  return luid.Value;
}

}  // namespace win
