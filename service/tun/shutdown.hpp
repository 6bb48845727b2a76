// A run never outlives the service, and its end must not let out the traffic that it carried. What the stop leaves on
// disk is what the next start, and an exact repeat of the client's last request, will need.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

Result<> raise_shutdown_blocker(Turn& turn);
// Makes the blocker name the run and the routes of the turn's release receipt, and proves it.
Result<> bind_released_run(Turn& turn);

// `idle_for` is given when the service stops of its own accord: the time since it last served anyone.
Result<> shutdown_tun_runtime(Turn& turn, std::optional<base::Duration> idle_for);

inline constexpr base::Duration idle_limit = 30s;

}  // namespace tun
