// The requests and the status of the kill switch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/protocol/wire.hpp"

namespace protocol {

struct KillSwitchArmRequest {
  std::uint16_t protocol = 0;
  std::uint16_t lane = 0;
  std::optional<std::string> tun_interface;
  std::vector<std::string> helpers;  // programs whose traffic stays allowed
  bool tailnet = false;
};
constexpr auto describe(json::Tag<KillSwitchArmRequest>) {
  using T = KillSwitchArmRequest;
  return json::record("KillSwitchArmRequest", field("protocol", &T::protocol), field("lane", &T::lane),
                      field("tun_interface", &T::tun_interface).defaulted(), field("helpers", &T::helpers).defaulted(),
                      field("tailnet", &T::tailnet).defaulted())
      .tagged("kill_switch_arm");
}

struct KillSwitchGamingAppsRequest {
  std::uint16_t protocol = 0;
  std::uint16_t lane = 0;
  std::vector<std::string> apps;  // replaces the earlier set
};
constexpr auto describe(json::Tag<KillSwitchGamingAppsRequest>) {
  using T = KillSwitchGamingAppsRequest;
  return json::record("KillSwitchGamingAppsRequest", field("protocol", &T::protocol), field("lane", &T::lane),
                      field("apps", &T::apps).defaulted())
      .tagged("kill_switch_gaming_apps");
}

struct KillSwitchDisarmRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<KillSwitchDisarmRequest> tag) {
  return protocol_only(tag, "kill_switch_disarm", "ServiceRequest::KillSwitchDisarm");
}

struct KillSwitchStatusRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<KillSwitchStatusRequest> tag) {
  return protocol_only(tag, "kill_switch_status", "ServiceRequest::KillSwitchStatus");
}

struct KillSwitchStatus {
  std::uint16_t lane = 0;
  bool armed = false;
  std::optional<std::string> tun_interface;
  std::uint16_t cores = 0;  // this and the next two count the programs permitted
  std::uint16_t helpers = 0;
  std::uint16_t gaming_apps = 0;
  bool operator==(const KillSwitchStatus&) const = default;
};
constexpr auto describe(json::Tag<KillSwitchStatus>) {
  using T = KillSwitchStatus;
  return json::record("KillSwitchStatus", field("lane", &T::lane), field("armed", &T::armed),
                      field("tun_interface", &T::tun_interface), field("cores", &T::cores),
                      field("helpers", &T::helpers), field("gaming_apps", &T::gaming_apps));
}

struct KillSwitchResponse {
  KillSwitchStatus status;
};
constexpr auto describe(json::Tag<KillSwitchResponse>) {
  return json::alternative("kill_switch", "ServiceResponse::KillSwitch", field("status", &KillSwitchResponse::status));
}

}  // namespace protocol
