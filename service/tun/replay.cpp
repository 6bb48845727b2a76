#include "service/tun/replay.hpp"

#include "service/tun/active_run.hpp"
#include "service/tun/barrier.hpp"
#include "service/tun/completion.hpp"
#include "service/tun/removal.hpp"

namespace tun {
namespace {

// An earlier repeat began to lift the blocker and was cut short. The removal starts again from what the engine holds.
bool is_lifting_blocker(const Turn& turn) {
  if (!is_released_blocker(turn)) return false;
  const auto* removing = std::get_if<Removing>(&turn.transition->phase);
  return removing && std::holds_alternative<RemoveForRelease>(removing->target);
}

// The barrier was put back for a service stop that the run then outlived.
Answer release_retained_baseline(Turn& turn, const ServiceRun& run) {
  if (turn.transition->bound_run != run) {
    return fail("retained Windows TUN baseline не подтверждает exact Release replay");
  }
  if (!is_lifting_blocker(turn)) TRY(persist_transition_phase(turn, Removing{RemoveForRelease{}}));
  TRY(run_transition_removal(turn).context("retained Windows TUN baseline не снят при exact Release replay"));
  return TransitionReleasedResponse{};
}

Answer report_dead_runtime(Turn& turn, const ServiceRun& run) {
  if (turn.transition && !is_baseline_only(*turn.transition)) {
    return fail("release replay обнаружил несовместимый retained barrier");
  }
  TRY(retire_run(turn, run));
  turn.drop_active_run();
  turn.stop_if_idle = true;
  return TransitionReleaseRuntimeStoppedResponse{};
}

Answer replay_release(Turn& turn, const ServiceRun& run) {
  const bool alive = TRY(turn.cores.run_alive(run));
  if (turn.active_run && turn.active_run != run) {
    return fail("receipt release Windows TUN transition не совпадает с active runtime");
  }
  if (!alive) return report_dead_runtime(turn, run);
  if (!turn.active_run) return fail("release Windows TUN transition обнаружил живой runtime без exact service state");
  if (turn.transition) return release_retained_baseline(turn, run);
  return TransitionReleasedResponse{};
}

}  // namespace

Answer replay_transition_completion(Turn& turn, const ClientContext& client, TransitionOperation operation,
                                    const TransitionBarrier& barrier, const std::optional<ServiceRun>& run) {
  const Completion& receipt = *turn.completion;
  if (!records_request(receipt, client, operation, barrier, run)) {
    return fail("receipt завершения Windows TUN transition не подтверждает exact запрос");
  }
  if (!is_committed(receipt) || !(is_lifting_blocker(turn) || TRY(completion_settled(turn, receipt)))) {
    return fail("receipt завершения Windows TUN transition ещё не подтверждает committed операцию");
  }
  if (operation == TransitionOperation::release) return replay_release(turn, *run);
  if (operation == TransitionOperation::abort) {
    if (turn.active_run) return fail("abort Windows TUN transition сохранил active runtime");
    return TransitionAbortedResponse{};
  }
  if (turn.active_run) return fail("protected stop Windows TUN transition сохранил active runtime");
  return TransitionStoppedResponse{};
}

}  // namespace tun
