// Whether Windows really sends both halves of the address space, in both IP versions, through the promised adapter.
#pragma once

#include <functional>
#include <string_view>

#include "service/protocol/run.hpp"
#include "service/tun/network.hpp"

namespace tun {

// Whether an adapter other than the tunnel's could carry IPv6 traffic out. Without one, a tunnel needs no IPv6.
bool has_ipv6_stack(const std::vector<Adapter>& adapters, std::string_view tunnel_name);

// `diagnose` is given lines for the log; they never change the verdict.
Result<> verify_tun_routes(Network& network, const protocol::TunRouteProof& proof,
                           const std::function<void(std::string_view)>& diagnose);

}  // namespace tun
