// From the bytes of a window to the few programs that are worth showing.
#pragma once

#include <vector>

#include "common/base/clock.hpp"
#include "service/protocol/net_usage.hpp"

namespace net_usage {

// Zero for a window without length.
std::uint64_t bits_per_second(std::uint64_t bytes, base::Duration window);

// The four fastest senders and the four fastest receivers among those that reach 64 kbit/s, the busiest first.
std::vector<protocol::NetUsageApp> select_top_apps(std::vector<protocol::NetUsageApp> apps);

}  // namespace net_usage
