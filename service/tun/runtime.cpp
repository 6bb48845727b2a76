#include "service/tun/runtime.hpp"

#include "common/base/overloaded.hpp"
#include "service/tun/active_run.hpp"
#include "service/tun/recovery.hpp"
#include "service/tun/requests.hpp"
#include "service/tun/shutdown.hpp"
#include "service/tun/stop_retries.hpp"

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
  Answer answer;
  // No request is served beside a record that has not read: it might answer as if there were none.
  take_turn([&](Turn& turn) {
    const Result<> taken = take_up_unread_records(turn);
    answer = taken ? work(turn) : Answer(std::unexpected(taken.error()));
  });
  return answer;
}

void Runtime::recover() {
  take_turn(recover_records);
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
        return HelloResponse{hello.protocol, run_owned_by(client)};
      },
      [&](const StartRequest& start) -> Answer {
        const Pins pins = TRY(check_start_request(start, client));
        return take_request_turn([&](Turn& turn) { return handle(turn, start, client, pins); });
      },
      [&](const auto& other) { return take_request_turn([&](Turn& turn) { return handle(turn, other, client); }); },
  };
  return std::visit(route, request);
}

bool Runtime::tunnel_is_foreign(const ClientContext& client) {
  if (!state_.lock()->cleanup_busy) take_turn([&](Turn& turn) { settle_exited_runtime(turn, client).ignore(); });
  const auto state = state_.lock();
  const auto& run = state->records.active_run;
  const auto& transition = state->records.transition;
  return (run && client::identity_differs(run->owner_sid, client.user_sid)) ||
         (transition && client::identity_differs(transition->owner.owner_sid, client.user_sid));
}

std::optional<ServiceRun> Runtime::run_owned_by(const ClientContext& client) const {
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

Result<> Runtime::arm_shutdown_blocker() {
  Result<> armed;
  take_turn([&](Turn& turn) {
    // A release receipt or a marker that has not read would leave the released run to be stopped in the open.
    take_up_unread_records(turn).ignore();
    armed = raise_shutdown_blocker(turn);
  });
  return armed;
}

bool Runtime::refuse_stop(const Error& arming_error) {
  {
    const auto state = state_.lock();
    if (!state->records.active_run) return false;
    state->stop_requested = state->stop_when_idle = state->settle_stop = false;
    state->last_activity = world_.clock.now();
  }
  world_.log.notice(
      fmt::format("Quenderwick: Windows TUN service отказала SCM shutdown без fail-closed blocker: {}", arming_error));
  return true;
}

Result<> Runtime::settle_at_stop(base::Duration retry_limit, const std::function<void()>& retrying) {
  std::optional<base::Duration> idle_for;
  if (const auto state = state_.lock(); !state->stop_requested && !state->settle_stop) {
    idle_for = world_.clock.now() - state->last_activity;
  }
  const StopRetries retries(world_, retry_limit, retrying);
  Result<> settled;
  take_turn(retries.world(), [&](Turn& turn) {
    // Left unread, its block would outlast a service that nobody starts again.
    take_up_unread_records(turn).ignore();
    settled = shutdown_tun_runtime(turn, idle_for);
  });
  return settled;
}

}  // namespace tun
