#include "service/tun/windows_world.hpp"

#include "common/win/console.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/paths.hpp"
#include "service/foundation/process_identity.hpp"
#include "service/supervisor/firewall_sweep.hpp"
#include "service/supervisor/readiness.hpp"
#include "service/supervisor/stop.hpp"
#include "service/tun/route_proof.hpp"
#include "service/tun/staged_config.hpp"

namespace tun {
namespace {

using namespace protocol;
using client::ClientContext;
using supervisor::SupervisorLaunch;
using win::Path;

class SystemCores final : public Cores {
  Result<SupervisorLaunch> launch(const ClientContext& client, const StartRequest& request, const Pins& pins) override {
    auto staged = TRY(supervisor::stage_start(client, request));
    return supervisor::launch_tun_supervisor(client.user_sid, std::move(staged), pins.core, pins.wintun);
  }

  Result<StagedCore> measure_staged_core(const Path& core) override {
    constexpr std::string_view label = "staged Windows TUN core";
    const Path path = TRY(foundation::canonicalize_regular_file(core, label));
    const win::Metadata metadata = TRY(win::metadata(path).context("не удалось проверить {} {}", label, path));
    const std::string sha256 = TRY(foundation::sha256_file_hex(path));
    return StagedCore{path, metadata.size, sha256};
  }

  Result<ServiceRun> await_core_readiness(const SupervisorLaunch& launch) override {
    return supervisor::await_core_readiness(launch);
  }

  // The run may have been read from a file, so the path that is written to is rebuilt from trusted parts.
  Result<> write_finalize_token(const ServiceRun& run, std::string_view token) override {
    const supervisor::Stage stage = TRY(supervisor::resolve_marker_stage(supervisor::runtime_probe_from_run(run)));
    return supervisor::write_control_token(stage.control(), token);
  }

  Result<bool> run_alive(const ServiceRun& run) override { return supervisor::check_run_identity(run); }

  Result<> stop_staged_runtime(const SupervisorLaunch& launch, base::Instant retries_until) override {
    return supervisor::stop_staged_runtime(launch, win::system_clock(), retries_until);
  }

  Result<> stop_pending_runtime(const TransitionPendingRun& pending, base::Instant retries_until) override {
    return supervisor::stop_pending_runtime(pending, win::system_clock(), retries_until);
  }

  Result<> stop_tun_core(const ServiceRun& run, base::Instant retries_until) override {
    return supervisor::stop_tun_core(run, win::system_clock(), retries_until);
  }

  bool firewall_sweep_pending() override { return supervisor::firewall_sweep_pending(); }
};

class SystemRoutes final : public Routes {
  Result<> inspect_staged_tun_config(const Path& config, CoreEngine engine, const TunRouteProof& proof) override {
    return tun::inspect_staged_tun_config(system_network(), config, engine, proof);
  }

  Result<> verify_tun_routes(const TunRouteProof& proof) override {
    return tun::verify_tun_routes(system_network(), proof,
                                  [](std::string_view line) { foundation::append_windows_tun_log(line); });
  }
};

class SystemProcesses final : public Processes {
  Result<bool> transition_owner_alive(const TransitionOwner& owner) override {
    return supervisor::transition_owner_alive(owner);
  }

  Result<bool> process_alive(std::uint32_t pid, std::uint64_t started_at) override {
    return foundation::process_lives(pid, started_at);
  }
};

class RandomNames final : public Names {
  std::string new_transition_id() override { return "transition-" + win::random_hex(16); }

  Result<std::vector<TransitionFilter>> new_filter_keys(std::size_t count) override {
    return wfp::unique_filter_guids(count);
  }
};

class ServiceLog final : public Log {
  void append(std::string_view line) override { foundation::append_service_log(line); }
  void notice(std::string_view line) override { win::write_notice(line); }
  void alert(std::string_view line) override {
    notice(line);
    append(line);
    foundation::report_service_event(line);
  }
};

}  // namespace

WindowsWorld::WindowsWorld(kill_switch::KillSwitch& kill_switch) : kill_switch_(kill_switch), ports_(make_ports()) {}

World WindowsWorld::make_ports() {
  static SystemCores cores;
  static SystemRoutes routes;
  static SystemProcesses processes;
  static RandomNames names;
  static ServiceLog log;
  return {.files = system_record_files(),
          .filters = wfp::system_transition_filters(),
          .cores = cores,
          .routes = routes,
          .processes = processes,
          .kill_switch = *this,
          .lanes = foundation::lane_activity,
          .names = names,
          .log = log,
          .clock = win::system_clock()};
}

}  // namespace tun
