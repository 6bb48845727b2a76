// The records have one worker at a time: a request, a cleanup pass, the start-up or the stop. For its turn the worker
// holds the only live copy of them, so no step has to fear that they change under it, and none holds the state's lock.
#pragma once

#include "service/protocol/messages.hpp"
#include "service/supervisor/run_identity.hpp"
#include "service/tun/service_state.hpp"
#include "service/tun/world.hpp"

namespace tun {

using namespace protocol;
using client::ClientContext;
using supervisor::owner_matches_client;

using Transition = DurableTransitionBarrier;
using StartReceipt = DurableStartCompletion;
using Completion = DurableTransitionCompletion;
using Answer = Result<ServiceResponse>;

struct Turn : World, TunnelRecords {
  // Asks the service to stop after this turn, should the tunnel then hold nothing.
  bool stop_if_idle = false;
};

// The refusal for a client that meets something held by `holder_sid`; another account is not told what that is.
std::unexpected<Error> held_by(std::string_view holder_sid, const ClientContext& client, std::string_view own_refusal);
Result<> require_kill_switch_not_foreign(Turn& turn, const ClientContext& client);

TransitionOwner owner_of(const ClientContext& client);

// `error`, followed by "; <what>: <reason>" where the step that was to tidy up after it has failed as well.
Error with_aftermath(Error error, std::string_view what, const Result<>& aftermath);
Error join_errors(const Error& first, const Error& second);

}  // namespace tun
