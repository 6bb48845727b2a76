// Who serves which request. A lane never reaches up into the tunnel runtime: the router hands it the facts it needs.
#pragma once

#include "service/client/client_context.hpp"
#include "service/protocol/messages.hpp"
#include "service/tun/runtime.hpp"

namespace tun {
struct World {};
}  // namespace tun

namespace pipe {

struct Handlers {
  tun::World world;
  tun::Runtime tunnel{world};
};

Result<protocol::ServiceResponse> route(const protocol::ServiceRequest& request, const client::ClientContext& client,
                                        Handlers& handlers);

}  // namespace pipe
