// All that the tunnel runtime can see or change. It reaches nothing except through these interfaces, so the very code
// that ships also runs in a simulation which crashes it at every step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.hpp"
#include "service/client/client_context.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/protocol/tunnel.hpp"
#include "service/supervisor/launch.hpp"
#include "service/tun/record_files.hpp"
#include "service/wfp/transition_filters.hpp"

namespace tun {

// The digests that the client's signed authorization gives.
struct Pins {
  std::string core;
  std::string wintun;
};

struct StagedCore {
  win::Path path;  // canonical
  std::uint64_t size = 0;
  std::string sha256;
};

// Proxy cores and the supervisors that run them.
class Cores {
 public:
  virtual ~Cores() = default;

  // Stages the request's files and starts a supervisor, which then waits to be told to start the core.
  virtual Result<supervisor::SupervisorLaunch> launch(const client::ClientContext& client,
                                                      const protocol::StartRequest& request, const Pins& pins) = 0;
  virtual Result<StagedCore> measure_staged_core(const win::Path& path) = 0;
  virtual Result<protocol::ServiceRun> await_core_readiness(const supervisor::SupervisorLaunch& launch) = 0;
  // A supervisor that never gets this token ends its core and removes its stage by itself.
  virtual Result<> write_finalize_token(const protocol::ServiceRun& run, std::string_view token) = 0;

  virtual Result<bool> run_alive(const protocol::ServiceRun& run) = 0;

  // A stop with a limit of its own gives it as `retries_until` (supervisor/stop.hpp).
  virtual Result<> stop_staged_runtime(const supervisor::SupervisorLaunch& launch, base::Instant retries_until) = 0;
  virtual Result<> stop_pending_runtime(const protocol::TransitionPendingRun& pending, base::Instant retries_until) = 0;
  virtual Result<> stop_tun_core(const protocol::ServiceRun& run, base::Instant retries_until) = 0;
  Result<> stop_staged_runtime(const supervisor::SupervisorLaunch& launch) {
    return stop_staged_runtime(launch, base::Instant::max());
  }
  Result<> stop_pending_runtime(const protocol::TransitionPendingRun& pending) {
    return stop_pending_runtime(pending, base::Instant::max());
  }
  Result<> stop_tun_core(const protocol::ServiceRun& run) { return stop_tun_core(run, base::Instant::max()); }

  virtual bool firewall_sweep_pending() = 0;
};

// Whether a tunnel is the one that its client promised: first in its configuration, then in the routing table.
class Routes {
 public:
  virtual ~Routes() = default;

  virtual Result<> inspect_staged_tun_config(const win::Path& config, protocol::CoreEngine engine,
                                             const protocol::TunRouteProof& proof) = 0;
  virtual Result<> verify_tun_routes(const protocol::TunRouteProof& proof) = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;

  virtual Result<bool> transition_owner_alive(const protocol::TransitionOwner& owner) = 0;
  virtual Result<bool> process_alive(std::uint32_t pid, std::uint64_t started_at) = 0;
};

class KillSwitchLane {
 public:
  virtual ~KillSwitchLane() = default;

  // True when a live owner of another account holds it.
  virtual bool settle_dead_kill_switch_owner(const client::ClientContext& client) = 0;
  virtual Result<> remember_tun_core(const win::Path& core) = 0;
  virtual void lift_kill_switch_at_stop() = 0;
};

class Names {
 public:
  virtual ~Names() = default;

  virtual std::string new_transition_id() = 0;
  virtual Result<std::vector<protocol::TransitionFilter>> new_filter_keys(std::size_t count) = 0;
};

class Log {
 public:
  virtual ~Log() = default;

  virtual void append(std::string_view line) = 0;  // to the service log
  virtual void notice(std::string_view line) = 0;  // to standard error
  // To both, and to the Windows event log: for what an administrator has to find, though the service has no console.
  virtual void alert(std::string_view line) = 0;
};

struct World {
  RecordFiles& files;
  wfp::TransitionFilters& filters;
  Cores& cores;
  Routes& routes;
  Processes& processes;
  KillSwitchLane& kill_switch;
  const foundation::LaneActivityFlags& lanes;
  Names& names;
  Log& log;
  base::Clock& clock;
};

}  // namespace tun
