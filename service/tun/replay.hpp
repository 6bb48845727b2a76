// A client that lost the answer to a terminal request repeats it, and is answered from the completion receipt.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// The turn holds a receipt. A request that it does not record is refused.
Answer replay_transition_completion(Turn& turn, const ClientContext& client, TransitionOperation operation,
                                    const TransitionBarrier& barrier, const std::optional<ServiceRun>& run);

}  // namespace tun
