// The requests and the status of the lane that reports network usage by program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/protocol/wire.hpp"

namespace protocol {

struct NetUsagePollRequest {
  std::uint16_t protocol = 0;
  std::vector<std::string> exclude;  // names of programs to leave out
};
constexpr auto describe(json::Tag<NetUsagePollRequest>) {
  using T = NetUsagePollRequest;
  return json::record("NetUsagePollRequest", field("protocol", &T::protocol), field("exclude", &T::exclude).defaulted())
      .tagged("net_usage_poll");
}

struct NetUsageStopRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<NetUsageStopRequest> tag) {
  return protocol_only(tag, "net_usage_stop", "ServiceRequest::NetUsageStop");
}

struct NetUsageApp {
  std::string image;
  std::optional<std::string> service;
  std::uint64_t up_bits_per_second = 0;
  std::uint64_t down_bits_per_second = 0;
  bool operator==(const NetUsageApp&) const = default;
};
constexpr auto describe(json::Tag<NetUsageApp>) {
  using T = NetUsageApp;
  return json::record("NetUsageApp", field("image", &T::image), field("service", &T::service).sparse(),
                      field("up_bits_per_second", &T::up_bits_per_second),
                      field("down_bits_per_second", &T::down_bits_per_second));
}

struct NetUsageStatus {
  bool running = false;
  std::uint32_t windows = 0;
  std::uint64_t window_millis = 0;
  std::vector<NetUsageApp> apps;
  bool operator==(const NetUsageStatus&) const = default;
};
constexpr auto describe(json::Tag<NetUsageStatus>) {
  using T = NetUsageStatus;
  return json::record("NetUsageStatus", field("running", &T::running), field("windows", &T::windows),
                      field("window_millis", &T::window_millis), field("apps", &T::apps).sparse());
}

struct NetUsageResponse {
  NetUsageStatus status;
};
constexpr auto describe(json::Tag<NetUsageResponse>) {
  return json::alternative("net_usage", "ServiceResponse::NetUsage", field("status", &NetUsageResponse::status));
}

}  // namespace protocol
