// The requests and the status of the lane that marks the traffic of programs for a router.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/protocol/wire.hpp"

namespace protocol {

struct RouterGameMarksApplyRequest {
  std::uint16_t protocol = 0;
  std::uint16_t lane = 0;
  std::vector<std::string> names;  // file names of programs
};
constexpr auto describe(json::Tag<RouterGameMarksApplyRequest>) {
  using T = RouterGameMarksApplyRequest;
  return json::alternative("router_game_marks_apply", "ServiceRequest::RouterGameMarksApply",
                           field("protocol", &T::protocol), field("lane", &T::lane), field("names", &T::names));
}

struct RouterGameMarksRestoreRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<RouterGameMarksRestoreRequest> tag) {
  return protocol_only(tag, "router_game_marks_restore", "ServiceRequest::RouterGameMarksRestore");
}

struct RouterGameMarksStatusRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<RouterGameMarksStatusRequest> tag) {
  return protocol_only(tag, "router_game_marks_status", "ServiceRequest::RouterGameMarksStatus");
}

struct RouterGameMarksStatus {
  std::uint16_t lane = 0;
  std::uint32_t applied = 0;  // marking policies present
  bool pending = false;
  std::string error;
  bool synced = false;
  bool operator==(const RouterGameMarksStatus&) const = default;
};
constexpr auto describe(json::Tag<RouterGameMarksStatus>) {
  using T = RouterGameMarksStatus;
  return json::record("RouterGameMarksStatus", field("lane", &T::lane), field("applied", &T::applied),
                      field("pending", &T::pending), field("error", &T::error), field("synced", &T::synced));
}

struct RouterGameMarksResponse {
  RouterGameMarksStatus status;
};
constexpr auto describe(json::Tag<RouterGameMarksResponse>) {
  return json::alternative("router_game_marks", "ServiceResponse::RouterGameMarks",
                           field("status", &RouterGameMarksResponse::status));
}

}  // namespace protocol
