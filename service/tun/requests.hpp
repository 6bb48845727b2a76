// The requests that work on the records, one overload each.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// What can be judged of a start before any record is looked at.
Result<Pins> check_start_request(const StartRequest& request, const ClientContext& client);
Answer handle(Turn& turn, const StartRequest& request, const ClientContext& client, const Pins& pins);
Answer handle(Turn& turn, const StopRequest& request, const ClientContext& client);

Answer handle(Turn& turn, const BeginTransitionRequest& request, const ClientContext& client);
Answer handle(Turn& turn, const VerifyTransitionRequest& request, const ClientContext& client);
Answer handle(Turn& turn, const ReleaseTransitionRequest& request, const ClientContext& client);
Answer handle(Turn& turn, const AbortTransitionRequest& request, const ClientContext& client);
Answer handle(Turn& turn, const StopForTransitionRequest& request, const ClientContext& client);

Answer handle(Turn& turn, const PrepareUninstallRequest& request, const ClientContext& client);

}  // namespace tun
