// The addresses and ports that a capture request may name.
#pragma once

#include "service/protocol/game_capture.hpp"

namespace game_capture {

// An IPv4 address, alone or with "/" and a length. The length may have a "+" and leading zeros.
bool is_valid_ipv4_cidr(std::string_view text);

// Address ranges have to ascend without overlapping; port ranges may come in any order.
bool port_ranges_valid(const protocol::ConsolePhoneTargets& targets);

}  // namespace game_capture
