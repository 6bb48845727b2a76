// The identities that a tunnel hands around: a run, the client that owns it, a barrier and the routes to prove.
// A process is always named by its ID together with its creation time, a FILETIME.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

struct ServiceRun {
  std::uint16_t protocol = 0;
  std::string run_id;  // also the name of the stage folder
  std::uint32_t supervisor_pid = 0;
  std::uint64_t supervisor_started_at = 0;
  std::string supervisor_name;
  std::string supervisor_path;
  std::string owner_sid;
  std::string cleanup_path;   // the stage folder
  std::string liveness_path;  // its liveness.lock
  std::string secure_log;     // its core.log
  std::uint32_t core_pid = 0;
  std::uint64_t core_started_at = 0;
  std::string core_name;
  bool operator==(const ServiceRun&) const = default;
};
constexpr auto describe(json::Tag<ServiceRun>) {
  using T = ServiceRun;
  return json::record(
      "ServiceRun", field("protocol", &T::protocol), field("run_id", &T::run_id),
      field("supervisor_pid", &T::supervisor_pid), field("supervisor_started_at", &T::supervisor_started_at),
      field("supervisor_name", &T::supervisor_name), field("supervisor_path", &T::supervisor_path),
      field("owner_sid", &T::owner_sid), field("cleanup_path", &T::cleanup_path),
      field("liveness_path", &T::liveness_path), field("secure_log", &T::secure_log), field("core_pid", &T::core_pid),
      field("core_started_at", &T::core_started_at), field("core_name", &T::core_name));
}

// A run whose supervisor has answered but whose core is not yet bound.
struct TransitionPendingRun {
  std::string run_id;
  std::uint32_t supervisor_pid = 0;
  std::uint64_t supervisor_started_at = 0;
  std::string supervisor_name;
  std::string supervisor_path;
  std::string owner_sid;
  std::string cleanup_path;
  std::string liveness_path;
  std::string secure_log;
  bool operator==(const TransitionPendingRun&) const = default;
};
constexpr auto describe(json::Tag<TransitionPendingRun>) {
  using T = TransitionPendingRun;
  return json::record("TransitionPendingRun", field("run_id", &T::run_id), field("supervisor_pid", &T::supervisor_pid),
                      field("supervisor_started_at", &T::supervisor_started_at),
                      field("supervisor_name", &T::supervisor_name), field("supervisor_path", &T::supervisor_path),
                      field("owner_sid", &T::owner_sid), field("cleanup_path", &T::cleanup_path),
                      field("liveness_path", &T::liveness_path), field("secure_log", &T::secure_log));
}

// The client process that began a transition or started a run.
struct TransitionOwner {
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;
  std::string path;
  std::string owner_sid;
  bool operator==(const TransitionOwner&) const = default;
};
constexpr auto describe(json::Tag<TransitionOwner>) {
  using T = TransitionOwner;
  return json::record("TransitionOwner", field("pid", &T::pid), field("started_at", &T::started_at),
                      field("path", &T::path), field("owner_sid", &T::owner_sid));
}

struct TransitionBarrier {
  std::uint16_t protocol = 0;
  std::string transition_id;           // chosen by the service
  std::uint64_t owner_generation = 0;  // chosen by the client
  bool operator==(const TransitionBarrier&) const = default;
};
constexpr auto describe(json::Tag<TransitionBarrier>) {
  using T = TransitionBarrier;
  return json::record("TransitionBarrier", field("protocol", &T::protocol), field("transition_id", &T::transition_id),
                      field("owner_generation", &T::owner_generation));
}

// The client's statement of where the new tunnel's traffic will go.
struct TunRouteProof {
  std::string interface_name;
  std::string ipv4_cidr;  // the interface's own address, /30
  std::string ipv6_cidr;  // likewise, /126
  bool operator==(const TunRouteProof&) const = default;
};
constexpr auto describe(json::Tag<TunRouteProof>) {
  using T = TunRouteProof;
  return json::record("TunRouteProof", field("interface_name", &T::interface_name), field("ipv4_cidr", &T::ipv4_cidr),
                      field("ipv6_cidr", &T::ipv6_cidr));
}

// These checks judge the form of the values. None of them looks at a process or a file.

bool is_valid_run_id(std::string_view text);
bool is_valid_owner_generation(std::uint64_t generation);

Result<> check_runtime_identity(const ServiceRun& run, std::string_view expected_sid);
// Accepts a run that was started under an older protocol, and gives it back as one of the current protocol.
Result<ServiceRun> check_run_protocol(std::uint16_t protocol, ServiceRun run, std::string_view expected_sid);
Result<> check_transition_owner(const TransitionOwner& owner, std::optional<std::string_view> expected_sid = {});
Result<> check_transition_barrier(const TransitionBarrier& barrier);
Result<> check_route_proof(const TunRouteProof& proof);

}  // namespace protocol
