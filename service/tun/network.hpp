// What the route proof needs to know of the machine's adapters and its routing table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/ip_address.hpp"
#include "common/base/result.hpp"

namespace tun {

struct Adapter {
  std::string name;
  std::uint32_t ipv4_index = 0;
  std::uint32_t ipv6_index = 0;
  bool is_loopback = false;
  std::vector<base::IpAddress> addresses;
};

class Network {
 public:
  virtual ~Network() = default;

  virtual Result<std::vector<Adapter>> adapters() = 0;
  // Nothing where there is no route.
  virtual Result<std::optional<std::uint32_t>> best_interface_for(const base::IpAddress& address) = 0;
  // Of the route that takes the address out through that interface.
  virtual std::optional<unsigned> route_prefix_length(const base::IpAddress& address, std::uint32_t index) = 0;
};

Network& system_network();

}  // namespace tun
