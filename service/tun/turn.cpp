#include "service/tun/turn.hpp"

#include "service/lanes/ownership.hpp"

namespace tun {

std::unexpected<Error> held_by(std::string_view holder_sid, const ClientContext& client, std::string_view own_refusal) {
  return fail("{}", client::identity_differs(holder_sid, client.user_sid) ? lanes::tunnel_in_use : own_refusal);
}

Result<> require_kill_switch_not_foreign(Turn& turn, const ClientContext& client) {
  if (turn.kill_switch.settle_dead_kill_switch_owner(client)) return fail("{}", lanes::tunnel_in_use);
  return {};
}

TransitionOwner owner_of(const ClientContext& client) {
  return {client.pid, client.created_at, client.image_path.text(), client.user_sid};
}

Error with_aftermath(Error error, std::string_view what, const Result<>& aftermath) {
  return aftermath ? error : join_errors(error, aftermath.error().within(what));
}

Error join_errors(const Error& first, const Error& second) {
  return {fmt::format("{}; {}", first, second), first.code};
}

}  // namespace tun
