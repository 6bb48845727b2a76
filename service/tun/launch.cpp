#include "service/tun/launch.hpp"

#include "service/tun/active_run.hpp"
#include "service/tun/barrier.hpp"
#include "service/tun/removal.hpp"
#include "service/tun/start_receipt.hpp"

namespace tun {
namespace {

using supervisor::SupervisorLaunch;

TransitionPendingRun pending_run_of(const SupervisorLaunch& launch) {
  const supervisor::RuntimeProbe& probe = launch.probe;
  return {.run_id = launch.stage.run_id(),
          .supervisor_pid = probe.supervisor.pid,
          .supervisor_started_at = probe.supervisor.started_at,
          .supervisor_name = probe.supervisor.name,
          .supervisor_path = probe.supervisor_path,
          .owner_sid = probe.owner_sid,
          .cleanup_path = probe.cleanup_path,
          .liveness_path = probe.liveness_path,
          .secure_log = launch.stage.core_log().text()};
}

Result<> bind_pending_run(Turn& turn, const TransitionPendingRun& pending, const TunRouteProof& proof) {
  Transition next = *turn.transition;
  if (has_run(next)) return fail("Windows TUN transition уже содержит pending или bound runtime");
  TRY(require_active_transition(turn, next));
  if (next.route_proof && next.route_proof != proof) {
    return fail("Windows TUN transition не разрешает сменить подтверждённый TUN-профиль");
  }
  next.route_proof = proof;
  next.pending_run = pending;
  TRY(save_transition(turn, std::move(next)));
  turn.start_receipt->pending_run = pending;
  return turn.files.write(*turn.start_receipt);
}

// The core does not run yet. Under a barrier it gets its permit only for the tunnel that the client promised.
Result<> clear_way_for_core(Turn& turn, const StartRequest& request, const Pins& pins, const SupervisorLaunch& launch) {
  if (request.transition) {
    TRY(bind_pending_run(turn, pending_run_of(launch), *request.route_proof));
    TRY(turn.routes.inspect_staged_tun_config(launch.staged_config, request.engine, *request.route_proof));
    TRY(bootstrap_transition_wfp(turn, request.core, launch.staged_core, pins.core));
  }
  return turn.kill_switch.remember_tun_core(launch.staged_core);
}

Result<> bind_run_to_transition(Turn& turn, const ServiceRun& run) {
  Transition next = *turn.transition;
  next.pending_run.reset();
  next.bound_run = run;
  return activate(turn, std::move(next));
}

Result<> record_run(Turn& turn, const ServiceRun& run, const ClientContext& client, const SupervisorLaunch& launch) {
  TRY(record_and_finalize(turn, run, owner_of(client), launch.tokens.finalize));
  if (turn.transition) TRY(bind_run_to_transition(turn, run));
  return commit_start_started(turn, run);
}

Result<> emergency_start_cleanup(Turn& turn, const ServiceRun& run) {
  TRY(turn.cores.stop_tun_core(run));
  auto unmarked = turn.files.remove(RecordFile::runtime_marker);
  if (!turn.transition) return unmarked;
  auto reduced = remove_from_transition(turn, RemoveBootstrap{0});
  if (unmarked) return reduced;
  return reduced ? unmarked : fail(join_errors(unmarked.error(), reduced.error()));
}

}  // namespace

Result<ServiceRun> start_tun_runtime(Turn& turn, const StartRequest& request, const ClientContext& client,
                                     const Pins& pins) {
  const SupervisorLaunch launch = TRY(turn.cores.launch(client, request, pins));
  if (const auto cleared = clear_way_for_core(turn, request, pins, launch); !cleared) {
    return fail(with_aftermath(cleared.error(), "аварийная очистка staged runtime не удалась",
                               turn.cores.stop_staged_runtime(launch)));
  }
  ServiceRun run = TRY(turn.cores.await_core_readiness(launch));
  if (const auto recorded = record_run(turn, run, client, launch); !recorded) {
    return fail(with_aftermath(recorded.error(), "аварийная очистка не удалась", emergency_start_cleanup(turn, run)));
  }
  return run;
}

}  // namespace tun
