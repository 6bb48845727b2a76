// What all of the protocol's records share. Every request begins with `protocol`, the version that its client speaks;
// many a lane's request goes on with `lane`, the version of that lane's own requests.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/result.hpp"
#include "common/json/describe.hpp"
#include "product.hpp"

namespace protocol {

using json::field;
using product::current_protocol;
using product::is_known_protocol;

inline Result<> require_current_protocol(std::uint16_t protocol) {
  if (protocol != current_protocol) return fail("несовместимая версия Windows TUN service");
  return {};
}

template <class Request>
constexpr auto protocol_only(json::Tag<Request>, std::string_view type, std::string_view name) {
  return json::alternative(type, name, field("protocol", &Request::protocol));
}

}  // namespace protocol
