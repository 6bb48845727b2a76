// The runtime's background thread: it settles what dead clients and dead supervisors leave, and stops an idle service.
#include <algorithm>

#include "service/tun/active_run.hpp"
#include "service/tun/orphan.hpp"
#include "service/tun/recovery.hpp"
#include "service/tun/runtime.hpp"
#include "service/tun/shutdown.hpp"

namespace tun {
namespace {

constexpr std::uint32_t failures_before_purge = 3;
constexpr base::Duration watch_pace = 10s;
constexpr base::Duration idle_pace = 30s;

std::string_view occupancy_name(const Transition& transition) {
  if (transition.bound_run) return "BoundRuntime";
  return transition.pending_run ? "PendingRuntime" : "BaselineOnly";
}

Result<> settle_orphan(Turn& turn) {
  const Transition& orphan = *turn.transition;
  if (orphan.bound_run && turn.active_run && orphan.bound_run != turn.active_run) {
    return fail("Windows TUN service обнаружила несовпадающий active runtime orphan transition");
  }
  turn.log.notice(fmt::format("Quenderwick: владелец Windows TUN transition завершился; запускается {} cleanup",
                              occupancy_name(orphan)));
  TRY(settle_orphaned_transition(turn));
  turn.stop_if_idle = true;
  return {};
}

// With a lane at work the service cannot stop, and so cannot leave the dead run to its stop.
void settle_dead_run_inline(Turn& turn, const ServiceRun& run) {
  if (turn.active_run != run || turn.transition) return;
  if (const auto retired = retire_run(turn, run); !retired) {
    turn.log.append(fmt::format("inline settlement of stopped runtime failed while lanes busy: {}", retired.error()));
    return;
  }
  if (const auto noted = note_run_stopped(turn, run); !noted) {
    turn.log.append(fmt::format("inline settlement failed to commit start completion: {}", noted.error()));
  }
  turn.drop_active_run();
}

}  // namespace

void Runtime::take_cleanup_turn(const Work& work) {
  {
    const auto state = state_.lock();
    if (state->serving_request) return;
    state->cleanup_busy = true;
  }
  take_turn(work);
  state_.lock()->cleanup_busy = false;
}

// So that an orphan whose barrier file a scanner held at start-up is settled in this very pass.
void Runtime::take_up_due_recovery() {
  const auto unrecovered = state_.lock()->records.unrecovered;
  if (unrecovered && unrecovered->is_due(world_.clock.now())) {
    take_cleanup_turn([](Turn& turn) { finish_recovery(turn, Pause::wait_out).ignore(); });
  }
}

void Runtime::clean_up_orphan() {
  const std::uint32_t earlier_failures = std::exchange(orphan_failures_, 0);
  const auto transition = state_.lock()->records.transition;
  if (!transition || !owner_has_exited(world_, transition->owner)) return;

  take_cleanup_turn([&](Turn& turn) {
    // A request may have replaced the transition while its owner was being tested.
    if (!turn.transition || turn.transition->barrier != transition->barrier) return;
    const auto settled = settle_orphan(turn);
    if (settled) return;
    turn.log.notice(
        fmt::format("Quenderwick: orphan cleanup Windows TUN transition не завершился: {}", settled.error()));
    turn.log.append(fmt::format("orphan cleanup failed: {}", settled.error()));
    orphan_failures_ = std::min(earlier_failures + 1, failures_before_purge);
    if (orphan_failures_ == failures_before_purge) purge_orphan_without_engine(turn);
    if (!turn.transition) orphan_failures_ = 0;
  });
}

std::optional<ServiceRun> Runtime::find_dead_run() {
  const TunnelRecords records = state_.lock()->records;
  if (!records.active_run || records.transition) return std::nullopt;
  return world_.cores.run_alive(*records.active_run).value_or(true) ? std::nullopt : records.active_run;
}

bool Runtime::run_cleanup_pass() {
  take_up_due_recovery();
  // Nothing is judged from records that have not all been read.
  if (!recovered()) return confirm_stop(*state_.lock());
  clean_up_orphan();
  const auto dead_run = find_dead_run();
  if (dead_run && lanes_busy()) take_cleanup_turn([&](Turn& turn) { settle_dead_run_inline(turn, *dead_run); });

  const auto state = state_.lock();
  const TunnelRecords& records = state->records;
  if (!state->serving_request && !records.transition && !lanes_busy()) {
    if (dead_run && records.active_run == dead_run) state->stop_when_idle = state->settle_stop = true;
    if (!records.active_run && world_.clock.now() - state->last_activity >= idle_limit) state->stop_when_idle = true;
  }
  return confirm_stop(*state);
}

// An unfinished recovery runs again when it is due, or at the watch pace should that come sooner.
base::Duration Runtime::pause_before_pass() const {
  const auto unrecovered = state_.lock()->records.unrecovered;
  if (!unrecovered) return watch_pace;
  return std::clamp<base::Duration>(unrecovered->due() - world_.clock.now(), 1s, watch_pace);
}

// Asking for a stop does not end the thread: that stop may yet be withdrawn, or refused.
void Runtime::run_orphan_cleanup(std::stop_token stop, const std::function<void()>& wake_pipe) {
  while (!stop.stop_requested()) {
    if (run_cleanup_pass()) wake_pipe();
    // The idle pace is slept in slices, so that a barrier put up meanwhile is soon watched at the quicker one.
    for (base::Duration slept{}; slept < idle_pace;) {
      const base::Duration pause = pause_before_pass();
      if (!world_.clock.sleep(pause, stop)) break;
      slept += pause;
      if (state_.lock()->records.holds_tunnel()) break;
    }
  }
}

}  // namespace tun
