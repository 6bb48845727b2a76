// The requests and the status of the system tuning lane.
#pragma once

#include <cstdint>

#include "service/protocol/wire.hpp"

namespace protocol {

struct SystemTuningApplyRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<SystemTuningApplyRequest> tag) {
  return protocol_only(tag, "system_tuning_apply", "ServiceRequest::SystemTuningApply");
}

struct SystemTuningRestoreRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<SystemTuningRestoreRequest> tag) {
  return protocol_only(tag, "system_tuning_restore", "ServiceRequest::SystemTuningRestore");
}

// Each flag says that its setting is in force.
struct SystemTuningStatus {
  bool multimedia = false;
  bool wifi_scan = false;
  bool wifi_streaming = false;
  bool wifi_power = false;
  bool usb_power = false;
  std::uint32_t plan_activations = 0;
  std::uint64_t service_run = 0;
  bool operator==(const SystemTuningStatus&) const = default;
};
constexpr auto describe(json::Tag<SystemTuningStatus>) {
  using T = SystemTuningStatus;
  return json::record("SystemTuningStatus", field("multimedia", &T::multimedia), field("wifi_scan", &T::wifi_scan),
                      field("wifi_streaming", &T::wifi_streaming), field("wifi_power", &T::wifi_power),
                      field("usb_power", &T::usb_power), field("plan_activations", &T::plan_activations),
                      field("service_run", &T::service_run));
}

struct SystemTuningResponse {
  SystemTuningStatus status;
};
constexpr auto describe(json::Tag<SystemTuningResponse>) {
  return json::alternative("system_tuning", "ServiceResponse::SystemTuning",
                           field("status", &SystemTuningResponse::status));
}

}  // namespace protocol
