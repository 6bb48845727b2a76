// The messages of the experimental SAT tunnel mode. The service reads these requests in full, then refuses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/protocol/source_file.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

struct SatSessionIdentity {
  std::string session_id;
  std::uint64_t app_pid = 0;
  std::uint64_t app_started_at = 0;
  std::uint64_t sidecar_pid = 0;
  std::uint64_t sidecar_started_at = 0;
  std::uint64_t operation_generation = 0;
  std::uint64_t network_generation = 0;
  bool operator==(const SatSessionIdentity&) const = default;
};
constexpr auto describe(json::Tag<SatSessionIdentity>) {
  using T = SatSessionIdentity;
  return json::record("SatSessionIdentity", field("session_id", &T::session_id), field("app_pid", &T::app_pid),
                      field("app_started_at", &T::app_started_at), field("sidecar_pid", &T::sidecar_pid),
                      field("sidecar_started_at", &T::sidecar_started_at),
                      field("operation_generation", &T::operation_generation),
                      field("network_generation", &T::network_generation));
}

enum class SatStopReason : std::uint8_t { explicit_stop, network_change, sidecar_exit, host_shutdown, recovery };
constexpr auto describe(json::Tag<SatStopReason>) {
  return json::names("explicit_stop", "network_change", "sidecar_exit", "host_shutdown", "recovery");
}

struct SatStatusRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<SatStatusRequest> tag) {
  return protocol_only(tag, "sat_status", "ServiceRequest::SatStatus");
}

struct SatOpenRequest {
  std::uint16_t protocol = 0;
  SatSessionIdentity identity;
  SourceFile sidecar;
  SourceFile wintun;
  std::uint16_t bridge_min_version = 0;
  std::uint16_t bridge_max_version = 0;
  std::uint64_t deadline_unix_millis = 0;
};
constexpr auto describe(json::Tag<SatOpenRequest>) {
  using T = SatOpenRequest;
  return json::record("SatOpenRequest", field("protocol", &T::protocol), field("identity", &T::identity),
                      field("sidecar", &T::sidecar), field("wintun", &T::wintun),
                      field("bridge_min_version", &T::bridge_min_version),
                      field("bridge_max_version", &T::bridge_max_version),
                      field("deadline_unix_millis", &T::deadline_unix_millis))
      .tagged("sat_open");
}

struct SatStopRequest {
  std::uint16_t protocol = 0;
  SatSessionIdentity identity;
  SatStopReason reason = SatStopReason::explicit_stop;
  std::uint64_t deadline_unix_millis = 0;
};
constexpr auto describe(json::Tag<SatStopRequest>) {
  using T = SatStopRequest;
  return json::record("SatStopRequest", field("protocol", &T::protocol), field("identity", &T::identity),
                      field("reason", &T::reason), field("deadline_unix_millis", &T::deadline_unix_millis))
      .tagged("sat_stop");
}

enum class SatRunPhase : std::uint8_t { open, applying, committed, rolling_back };
constexpr auto describe(json::Tag<SatRunPhase>) {
  return json::names("open", "applying", "committed", "rolling_back");
}

struct SatRun {
  std::uint16_t protocol = 0;
  SatSessionIdentity identity;
  SatRunPhase phase = SatRunPhase::open;
  std::optional<std::string> network_plan_sha256;
  std::optional<std::uint64_t> adapter_luid;
  std::optional<std::string> packet_pipe_name;
};
constexpr auto describe(json::Tag<SatRun>) {
  using T = SatRun;
  return json::record("SatRun", field("protocol", &T::protocol), field("identity", &T::identity),
                      field("phase", &T::phase), field("network_plan_sha256", &T::network_plan_sha256).sparse(),
                      field("adapter_luid", &T::adapter_luid).sparse(),
                      field("packet_pipe_name", &T::packet_pipe_name).sparse());
}

struct SatOpenedResponse {
  SatRun run;
};
constexpr auto describe(json::Tag<SatOpenedResponse>) {
  return json::alternative("sat_opened", "ServiceResponse::SatOpened", field("run", &SatOpenedResponse::run));
}

struct SatStatusResponse {
  std::optional<SatRun> active;
};
constexpr auto describe(json::Tag<SatStatusResponse>) {
  return json::alternative("sat_status", "ServiceResponse::SatStatus", field("active", &SatStatusResponse::active));
}

struct SatStoppedResponse {};
constexpr auto describe(json::Tag<SatStoppedResponse>) {
  return json::unit_alternative("sat_stopped");
}

}  // namespace protocol
