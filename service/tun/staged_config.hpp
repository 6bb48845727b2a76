// A core gets its permit through the barrier only if its configuration creates the interface that the client promised.
#pragma once

#include "common/win/path.hpp"
#include "service/protocol/core_engine.hpp"
#include "service/protocol/run.hpp"
#include "service/tun/network.hpp"

namespace tun {

Result<> inspect_staged_tun_config(Network& network, const win::Path& config, protocol::CoreEngine engine,
                                   const protocol::TunRouteProof& proof);

}  // namespace tun
