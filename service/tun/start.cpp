// "start": who may start a run, how a repeated start is answered, and what a failed one leaves.
#include "common/base/bytes.hpp"
#include "service/protocol/tunnel_checks.hpp"
#include "service/tun/active_run.hpp"
#include "service/tun/barrier.hpp"
#include "service/tun/completion.hpp"
#include "service/tun/launch.hpp"
#include "service/tun/removal.hpp"
#include "service/tun/requests.hpp"
#include "service/tun/start_receipt.hpp"

namespace tun {
namespace {

constexpr std::size_t max_exact_start_size = 131'072;

const std::string& core_pin_for_engine(const client::ClientAuthorization& authorization, CoreEngine engine) {
  if (engine == CoreEngine::sing_box) return authorization.sing_box_sha256;
  return engine == CoreEngine::mihomo ? authorization.mihomo_sha256 : authorization.xray_sha256;
}

Result<std::string> signed_wintun_pin(const client::ClientAuthorization& authorization) {
  const auto& pin = authorization.wintun_sha256;
  if (!pin || !base::is_sha256_hex(*pin)) return fail("Windows TUN service не получила подписанный Wintun pin");
  return *pin;
}

bool holds_barrier(const Turn& turn, const TransitionBarrier& barrier) {
  return turn.transition && turn.transition->barrier == barrier;
}

Result<> clear_dead_candidate(Turn& turn, const TransitionBarrier& barrier, const ServiceRun& run) {
  if (!holds_barrier(turn, barrier)) return fail("stopped Windows TUN start потерял transition receipt");
  // An earlier repeat may have failed after the record had let go of the run.
  if (!has_run(*turn.transition)) return reduce_transition_to_baseline(turn);
  if (turn.transition->bound_run != run) return fail("stopped Windows TUN start не совпадает с bound runtime");
  const auto permit = find_staged_permit(*turn.transition, run);
  if (!permit) return fail("stopped Windows TUN start потерял staged permit");
  return remove_from_transition(turn, RemoveBootstrap{*permit});
}

std::optional<StartReceipt> find_receipt_of(Turn& turn, const StartRequest& request, const ClientContext& client) {
  auto receipt = turn.start_receipt ? turn.start_receipt : turn.unsettled_receipt;
  if (receipt && !start_receipt_matches_request(*receipt, client, request)) receipt.reset();
  return receipt;
}

Answer replay_start_completion(Turn& turn, const StartReceipt& receipt) {
  if (is_intent(receipt)) return fail("receipt Windows TUN start ещё не имеет committed результата");
  if (!receipt.run) return StartRuntimeStoppedResponse{};

  const ServiceRun& run = *receipt.run;
  if (TRY(turn.cores.run_alive(run))) {
    const bool bound =
        !receipt.transition || (holds_barrier(turn, *receipt.transition) && turn.transition->bound_run == run);
    if (turn.active_run != run || !bound) return fail("receipt Windows TUN start не совпадает с active runtime");
    return StartedResponse{run};
  }
  TRY(receipt.transition ? clear_dead_candidate(turn, *receipt.transition, run) : retire_run(turn, run));
  turn.drop_active_run();
  turn.start_receipt = receipt;
  TRY(commit_start_runtime_stopped(turn));
  return StartRuntimeStoppedResponse{};
}

Result<> check_transition_allows_start(Turn& turn, const StartRequest& request, const ClientContext& client) {
  if (!turn.transition) {
    if (request.transition) return fail("Windows TUN transition receipt отсутствует");
    return check_completion_allows_begin(turn);
  }
  const Transition& transition = *turn.transition;
  if (!request.transition || !is_owned_by(transition, client, *request.transition)) {
    return held_by(transition.owner.owner_sid, client,
                   "Windows TUN service не разрешает запуск вне активного fail-closed transition");
  }
  if (transition.pending_run) return fail("Windows TUN transition содержит pending runtime и требует protected abort");
  TRY(require_active_transition(turn, transition));
  return check_completion_allows_start(turn);
}

Result<> admit_start(Turn& turn, const StartRequest& request, const ClientContext& client) {
  TRY(require_kill_switch_not_foreign(turn, client));
  TRY(settle_exited_runtime(turn, client));
  if (turn.active_run) {
    return held_by(turn.active_run->owner_sid, client, "Windows TUN service уже обслуживает активный runtime");
  }
  TRY(check_transition_allows_start(turn, request, client));
  TRY(check_start_receipt_allows_start(turn, client));
  return record_start_intent(turn, client, request);
}

Result<> settle_failed_start(Turn& turn) {
  if (turn.transition) TRY(reduce_transition_to_baseline(turn));
  if (TRY(turn.files.probe_runtime_marker())) {
    return fail("failed Windows TUN start сохранил durable runtime marker; RuntimeStopped не подтверждён");
  }
  // Memory may run ahead of the file here: nothing is left of the start, and recovery reads its intent the same way.
  turn.start_receipt = committed(*turn.start_receipt, std::nullopt);
  turn.unsettled_receipt.reset();
  return turn.files.write(*turn.start_receipt);
}

}  // namespace

Result<Pins> check_start_request(const StartRequest& request, const ClientContext& client) {
  const std::string wintun = TRY(signed_wintun_pin(client.authorization));
  Pins pins{core_pin_for_engine(client.authorization, request.engine), wintun};
  TRY(validate_start_request(request, pins.core, pins.wintun));
  if (exact_start_request_json(request).size() > max_exact_start_size) {
    return fail("exact Windows TUN start превышает допустимый размер");
  }
  return pins;
}

Answer handle(Turn& turn, const StartRequest& request, const ClientContext& client, const Pins& pins) {
  if (const auto receipt = find_receipt_of(turn, request, client)) return replay_start_completion(turn, *receipt);
  TRY(admit_start(turn, request, client));

  const auto run = start_tun_runtime(turn, request, client, pins);
  if (!run) {
    turn.stop_if_idle = true;
    return fail(
        with_aftermath(run.error(), "failed Windows TUN start cleanup не завершился", settle_failed_start(turn)));
  }
  turn.active_run = *run;
  turn.run_owner = owner_of(client);
  return StartedResponse{*run};
}

}  // namespace tun
