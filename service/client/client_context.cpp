#include "service/client/client_context.hpp"

#include "common/base/text.hpp"

namespace client {

bool identity_differs(std::string_view a, std::string_view b) {
  return !base::equals_ignore_ascii_case(a, b);
}

}  // namespace client
