// Enough of the tunnel runtime to serve "hello" and to stop. It goes when service/tun has its bodies.
#include "common/win/clock.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/pipe/router.hpp"

namespace tun {

Runtime::Runtime(const World& world) : world_(world) {
  state_.lock()->last_activity = win::system_clock().now();
}
void Runtime::recover() {}
void Runtime::run_orphan_cleanup(std::stop_token stop, const std::function<void()>& wake_pipe) {
  while (win::system_clock().sleep(30s, stop)) {
    const auto state = state_.lock();
    if (state->serving_request || win::system_clock().now() - state->last_activity < 30s) continue;
    state->stop_when_idle = true;
    wake_pipe();
  }
}
bool Runtime::begin_serving() {
  return !stop_is_due() && (state_.lock()->serving_request = true);
}
void Runtime::end_serving(bool served) {
  const auto state = state_.lock();
  state->serving_request = false;
  if (served) state->last_activity = win::system_clock().now();
}
Result<protocol::ServiceResponse> Runtime::serve(const TunnelRequest& request, const client::ClientContext&) {
  if (const auto* hello = std::get_if<protocol::HelloRequest>(&request))
    return protocol::HelloResponse{hello->protocol};
  return fail("запрос не поддерживается этой сборкой Windows TUN service");
}
bool Runtime::tunnel_is_foreign(const client::ClientContext&) {
  return false;
}
std::optional<protocol::ServiceRun> Runtime::run_owned_by(const client::ClientContext&) const {
  return {};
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
bool Runtime::stop_is_due() {
  const auto state = state_.lock();
  if (!state->stop_requested && foundation::lane_activity.any_active()) state->stop_when_idle = false;
  return state->stop_when_idle;
}
Result<> Runtime::arm_shutdown_blocker() {
  return {};
}
bool Runtime::refuse_stop(const Error&) {
  return false;
}
Result<> Runtime::settle_at_stop() {
  return {};
}

}  // namespace tun
