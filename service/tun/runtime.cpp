#include "service/tun/runtime.hpp"

#include "common/base/overloaded.hpp"
#include "service/tun/active_run.hpp"
#include "service/tun/orphan.hpp"
#include "service/tun/recovery.hpp"
#include "service/tun/requests.hpp"
#include "service/tun/shutdown.hpp"
#include "service/tun/stop_retries.hpp"
#include "service/wfp/engine_stopped.hpp"

namespace tun {
namespace {

template <class Request>
concept SatRequest = std::same_as<Request, SatStatusRequest> || std::same_as<Request, SatOpenRequest> ||
                     std::same_as<Request, SatStopRequest>;

Answer handle(Turn&, const SatRequest auto&, const ClientContext&) {
  return fail("экспериментальный Windows SAT недоступен в этой сборке");
}

}  // namespace

Runtime::Runtime(const World& world) : world_(world), state_({.last_activity = world.clock.now()}) {}

void Runtime::take_turn(const World& world, const Work& work) {
  const std::scoped_lock alone(turn_);
  Turn turn{world, state_.lock()->records};
  work(turn);

  const auto state = state_.lock();
  state->stop_when_idle = turn.holds_tunnel() ? state->stop_requested : state->stop_when_idle || turn.stop_if_idle;
  state->records = std::move(turn);
}

Answer Runtime::take_request_turn(const std::function<Answer(Turn&)>& work) {
  if (state_.lock()->cleanup_busy) {
    return fail("Windows TUN transition выполняет аварийную очистку завершившегося владельца");
  }
  // No request is served beside a record that has not read: it might answer as if there were none.
  if (!take_recovery_turn()) return fail("{}", records_unread);
  Answer answer;
  take_turn([&](Turn& turn) { answer = work(turn); });
  return answer;
}

void Runtime::recover() {
  take_recovery_turn();
}

bool Runtime::recovered() const {
  return !state_.lock()->records.unrecovered;
}

bool Runtime::take_recovery_turn() {
  if (const auto state = state_.lock(); !state->records.unrecovered) {
    return true;
  } else if (!state->records.unrecovered->is_due(world_.clock.now())) {
    // A request waits out the pause as the cleanup does: a client that polls must not run the recovery's steps.
    return false;
  }
  bool done = false;
  take_turn([&](Turn& turn) { done = finish_recovery(turn, Pause::wait_out).has_value(); });
  return done;
}

bool Runtime::begin_serving() {
  const auto state = state_.lock();
  state->serving_request = !confirm_stop(*state);
  return state->serving_request;
}

void Runtime::end_serving(bool served) {
  const auto state = state_.lock();
  state->serving_request = false;
  if (served) state->last_activity = world_.clock.now();
}

Answer Runtime::serve(const TunnelRequest& request, const ClientContext& client) {
  const auto route = base::Overloaded{
      [&](const HelloRequest& hello) -> Answer {
        if (!is_known_protocol(hello.protocol)) return fail("Windows TUN service protocol is incompatible");
        return HelloResponse{hello.protocol, TRY(run_owned_by(client))};
      },
      [&](const StartRequest& start) -> Answer {
        const Pins pins = TRY(check_start_request(start, client));
        return take_request_turn([&](Turn& turn) { return handle(turn, start, client, pins); });
      },
      [&](const auto& other) { return take_request_turn([&](Turn& turn) { return handle(turn, other, client); }); },
  };
  return std::visit(route, request);
}

Result<bool> Runtime::tunnel_is_foreign(const ClientContext& client) {
  if (!take_recovery_turn()) return fail("{}", records_unread);
  if (!state_.lock()->cleanup_busy) take_turn([&](Turn& turn) { settle_exited_runtime(turn, client).ignore(); });
  const auto state = state_.lock();
  const auto& run = state->records.active_run;
  const auto& transition = state->records.transition;
  return (run && client::identity_differs(run->owner_sid, client.user_sid)) ||
         (transition && client::identity_differs(transition->owner.owner_sid, client.user_sid));
}

Result<std::optional<ServiceRun>> Runtime::run_owned_by(const ClientContext& client) {
  if (!take_recovery_turn()) return fail("{}", records_unread);
  auto run = state_.lock()->records.active_run;
  if (run && client::identity_differs(run->owner_sid, client.user_sid)) run.reset();
  return run;
}

void Runtime::request_stop() {
  const auto state = state_.lock();
  state->stop_requested = state->stop_when_idle = true;
}

bool Runtime::stop_requested() const {
  return state_.lock()->stop_requested;
}

bool Runtime::stop_when_idle() const {
  return state_.lock()->stop_when_idle;
}

bool Runtime::lanes_busy() const {
  return world_.lanes.any_active() || world_.cores.firewall_sweep_pending();
}

bool Runtime::confirm_stop(ServiceState& state) const {
  if (state.stop_requested || state.settle_stop) return true;
  if (state.stop_when_idle && lanes_busy()) {
    state.stop_when_idle = false;
    state.last_activity = world_.clock.now();
  }
  return state.stop_when_idle;
}

bool Runtime::stop_is_due() {
  return confirm_stop(*state_.lock());
}

const StopRetries& Runtime::stop_retries(base::Duration limit, const std::function<void()>& retrying) {
  if (!stop_retries_) stop_retries_.emplace(world_, limit, retrying);
  return *stop_retries_;
}

Result<> Runtime::arm_shutdown_blocker(base::Duration retry_limit, const std::function<void()>& retrying) {
  Result<> armed;
  if (!recovered()) {
    // Until it has run whole, nobody knows whether a released run is out there that the stop would leave in the open.
    take_turn(stop_retries(retry_limit, retrying).world(),
              [&](Turn& turn) { armed = finish_recovery(turn, Pause::cut_short); });
    if (!armed) return armed;
  }
  take_turn([&](Turn& turn) { armed = raise_shutdown_blocker(turn); });
  return armed;
}

bool Runtime::refuse_stop(const Error& arming_error, bool shutting_down) {
  bool unrecovered = false;
  {
    const auto state = state_.lock();
    unrecovered = state->records.unrecovered.has_value();
    // Windows does not wait for a shutdown. The settlement then touches nothing that was not read.
    if (unrecovered ? shutting_down : !state->records.active_run) return false;
    state->stop_requested = state->stop_when_idle = state->settle_stop = false;
    state->last_activity = world_.clock.now();
  }
  stop_retries_.reset();  // the next stop is another, with a limit of its own
  world_.log.alert(fmt::format("Quenderwick: Windows TUN service отказала SCM shutdown {}: {}",
                               unrecovered ? "до восстановления своих записей" : "без fail-closed blocker",
                               arming_error));
  return true;
}

Result<> Runtime::settle_at_stop(base::Duration retry_limit, const std::function<void()>& retrying) {
  std::optional<base::Duration> idle_for;
  if (const auto state = state_.lock(); !state->stop_requested && !state->settle_stop) {
    idle_for = world_.clock.now() - state->last_activity;
  }
  Result<> settled;
  take_turn(stop_retries(retry_limit, retrying).world(), [&](Turn& turn) {
    // What was never read may name a released run, or a barrier around it: all of it is the next start's to settle.
    settled = turn.unrecovered ? fail("записи Windows TUN не восстановлены; они оставлены следующему запуску службы")
                               : shutdown_tun_runtime(turn, idle_for);
  });
  stop_retries_.reset();
  // Nothing may start the service again, and a reboot lifts a dead owner's filters only once the engine's store has
  // forgotten them: a stop that meets a stopped engine gives it the answer that the cleanup pass would.
  if (!settled && wfp::is_engine_stopped(settled.error())) {
    take_turn([](Turn& turn) {
      if (turn.transition && owner_has_exited(turn, turn.transition->owner)) purge_orphan_without_engine(turn);
    });
  }
  return settled;
}

}  // namespace tun
