// What all of the protocol's records share. Every request begins with `protocol`, the version that its client speaks;
// many a lane's request goes on with `lane`, the version of that lane's own requests.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json/describe.hpp"

namespace protocol {

inline constexpr std::uint16_t current_protocol = 35;

// Old enough clients may still say hello, and their runs may still be stopped.
constexpr bool is_known_protocol(std::uint16_t protocol) {
  return protocol >= 3 && protocol <= current_protocol;
}

using json::field;

template <class Request>
constexpr auto protocol_only(json::Tag<Request>, std::string_view type, std::string_view name) {
  return json::alternative(type, name, field("protocol", &Request::protocol));
}

}  // namespace protocol
