// Xray serves its API and its metrics also to whatever its routing sends to their tags, and an inbound that routing
// sends there opens them to whoever reaches that inbound.
#pragma once

#include <string_view>

#include "common/base/result.hpp"
#include "service/protocol/config_walk.hpp"

namespace protocol {

// No text may name the tag of one of the core's own APIs, in any form that the core reads, but the outbound of a rule
// that names its inbounds, all of them on a loopback address; an inbound without "listen" listens on every address. The
// tags of inbounds are their own, and name no outbound.
Result<> check_routed_apis(const ConfigRead& read, std::string_view config);

}  // namespace protocol
