/*
 * Builds an error's longer message, while its code carries over unchanged.
 */
#include "common/base/result.hpp"

namespace base {

Error Error::within(std::string_view what) const {
  return {fmt::format("{}: {}", what, message), code};
}

}  // namespace base
