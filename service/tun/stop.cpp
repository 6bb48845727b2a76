// "stop", which ends a run outside any transition, and "prepare_uninstall", which ends the service.
#include "service/lanes/ownership.hpp"
#include "service/tun/active_run.hpp"
#include "service/tun/completion.hpp"
#include "service/tun/requests.hpp"
#include "service/tun/start_receipt.hpp"

namespace tun {
namespace {

using lanes::disconnect_first;

// With no run recorded, a client may name any run of its own, and a marker may then be all that is left of another.
Result<bool> marker_names_other_run(Turn& turn, const ServiceRun& run) {
  const auto marker = turn.files.read_runtime_marker();
  if (marker) return *marker && (*marker)->run != run;
  if (marker.error().code != 0) return fail(marker.error());
  return false;  // a damaged marker names nothing, and a stop is the only way to be rid of it
}

}  // namespace

Answer handle(Turn& turn, const StopRequest& request, const ClientContext& client) {
  if (turn.active_run && client::identity_differs(turn.active_run->owner_sid, client.user_sid)) {
    return fail("{}", lanes::tunnel_in_use);
  }
  const ServiceRun run = TRY(check_run_protocol(request.protocol, request.run, client.user_sid));
  if (turn.active_run && turn.active_run != run) return fail("Windows TUN service rejected a stale runtime");
  if (turn.transition) return fail("Windows TUN runtime в fail-closed transition требует protected stop");
  TRY(check_normal_stop_completion(turn, run));
  TRY(check_terminal_start_receipt(turn, client, std::nullopt, run));

  TRY(turn.cores.stop_tun_core(run));
  if (turn.active_run || !TRY(marker_names_other_run(turn, run))) TRY(turn.files.remove(RecordFile::runtime_marker));
  turn.drop_active_run();
  return StoppedResponse{};
}

Answer handle(Turn& turn, const PrepareUninstallRequest& request, const ClientContext& client) {
  TRY(require_current_protocol(request.protocol));
  settle_exited_runtime(turn, client).ignore();
  if (turn.active_run) return held_by(turn.active_run->owner_sid, client, disconnect_first);
  if (turn.transition) return held_by(turn.transition->owner.owner_sid, client, disconnect_first);
  TRY(require_kill_switch_not_foreign(turn, client));
  if (turn.lanes.kill_switch_armed) return fail("{}", disconnect_first);
  if (turn.lanes.any_active()) return fail("{}", lanes::gaming_in_use);
  if (turn.cores.firewall_sweep_pending()) {
    return fail("Windows TUN service завершает очистку правил брандмауэра; повторите удаление через пару секунд");
  }
  turn.stop_if_idle = true;
  return UninstallPreparedResponse{};
}

}  // namespace tun
