// The requests and the status of the network priority lane.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "service/protocol/wire.hpp"

namespace protocol {

struct QosPortRange {
  std::uint16_t start = 0;
  std::uint16_t end = 0;  // inclusive
  auto operator<=>(const QosPortRange&) const = default;
};
constexpr auto describe(json::Tag<QosPortRange>) {
  using T = QosPortRange;
  return json::record("QosPortRange", field("start", &T::start), field("end", &T::end));
}

struct NetworkPriorityApplyRequest {
  std::uint16_t protocol = 0;
  std::vector<QosPortRange> relay_port_ranges;
  std::vector<QosPortRange> direct_port_ranges;
  bool mark = false;
  bool mark_discord = false;
  std::optional<std::uint64_t> upload_limit_bits_per_second;
  std::vector<QosPortRange> game_tcp_port_ranges;  // spared by the upload limit
  bool operator==(const NetworkPriorityApplyRequest&) const = default;
};
constexpr auto describe(json::Tag<NetworkPriorityApplyRequest>) {
  using T = NetworkPriorityApplyRequest;
  return json::record("NetworkPriorityApplyRequest", field("protocol", &T::protocol),
                      field("relay_port_ranges", &T::relay_port_ranges),
                      field("direct_port_ranges", &T::direct_port_ranges), field("mark", &T::mark),
                      field("mark_discord", &T::mark_discord),
                      field("upload_limit_bits_per_second", &T::upload_limit_bits_per_second),
                      field("game_tcp_port_ranges", &T::game_tcp_port_ranges))
      .tagged("network_priority_apply");
}

struct NetworkPriorityRestoreRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<NetworkPriorityRestoreRequest> tag) {
  return protocol_only(tag, "network_priority_restore", "ServiceRequest::NetworkPriorityRestore");
}

struct NetworkPriorityStatus {
  std::uint16_t marked_relays = 0;
  std::uint16_t marked_direct = 0;
  std::uint16_t marked_discord = 0;
  bool delivery_optimization = false;
  std::uint64_t upload_limit_bits_per_second = 0;
  std::uint16_t exempt_game_tcp = 0;
  std::uint16_t stale_policies = 0;
  bool stale_upload_limit = false;
  bool holding = false;
  bool retries_exhausted = false;
  std::uint32_t retry_after_secs = 0;
  bool pending = false;
  bool operator==(const NetworkPriorityStatus&) const = default;
};
constexpr auto describe(json::Tag<NetworkPriorityStatus>) {
  using T = NetworkPriorityStatus;
  return json::record("NetworkPriorityStatus", field("marked_relays", &T::marked_relays),
                      field("marked_direct", &T::marked_direct), field("marked_discord", &T::marked_discord),
                      field("delivery_optimization", &T::delivery_optimization),
                      field("upload_limit_bits_per_second", &T::upload_limit_bits_per_second),
                      field("exempt_game_tcp", &T::exempt_game_tcp), field("stale_policies", &T::stale_policies),
                      field("stale_upload_limit", &T::stale_upload_limit), field("holding", &T::holding),
                      field("retries_exhausted", &T::retries_exhausted),
                      field("retry_after_secs", &T::retry_after_secs), field("pending", &T::pending));
}

struct NetworkPriorityResponse {
  NetworkPriorityStatus status;
};
constexpr auto describe(json::Tag<NetworkPriorityResponse>) {
  return json::alternative("network_priority", "ServiceResponse::NetworkPriority",
                           field("status", &NetworkPriorityResponse::status));
}

}  // namespace protocol
