/*
 * Answers the client's requests about the one block that the slot holds together with its owner.
 * Each `handle` checks the protocol version before it locks the slot, and then works through one
 * `Held` to the end, so the private helpers expect the lock to be held already. A block is taken
 * over only within an account; the watch lifts it once the owner has died, unless a request
 * settles that sooner.
 */
#include "service/lanes/kill_switch/kill_switch.hpp"

#include "common/base/scope_exit.hpp"
#include "common/win/network_interface.hpp"
#include "common/win/service.hpp"
#include "service/foundation/log.hpp"
#include "service/lanes/kill_switch/request_checks.hpp"

namespace kill_switch {
namespace {

using client::identity_differs;
using client::owner_alive;
using foundation::append_service_log;

constexpr base::Duration watch_period = 2s;

std::unexpected<Error> refuse_foreign_account() {
  return fail("{}", lanes::tunnel_in_use);
}

bool is_other_account(const client::LaneOwner& owner, const ClientContext& client) {
  return identity_differs(owner.identity.value_or(""), client.user_sid);
}

// No alias is a success without an adapter, which makes `set_adapter` take away the permit of an
// earlier one.
Result<std::optional<Adapter>> resolve_adapter(const std::optional<std::string>& alias) {
  if (!alias) return std::nullopt;
  const auto luid = win::interface_luid(*alias);
  if (!luid) {
    return fail("Windows не нашла TUN-адаптер «{}» для блокировки интернета без VPN (код {})", *alias,
                luid.error().code);
  }
  if (*luid == 0) return fail("Windows вернула пустой идентификатор TUN-адаптера");
  return Adapter{*alias, *luid};
}

Result<> apply_program_rules(Block& block, const ClientContext& client, std::span<const std::string> paths) {
  const Programs wanted = distinct_programs(paths);
  const NamedPrograms helpers = TRY(executable_files_of_client(client, wanted));
  // The lookup only leaves programs out, so the difference in size is what it skipped: of three
  // wanted and two found, one line is logged.
  for (std::size_t i = helpers.size(); i < wanted.size(); ++i) {
    append_service_log("kill switch: skipped a helper that is not an executable file");
  }
  return block.set_helpers(helpers);
}

Result<> apply_tailnet_rules(Block& block, bool wanted) {
  if (wanted == block.permits_tailnet()) return {};
  // Only granting asks for the service. Without it the request still succeeds, and as
  // `permits_tailnet` stays false, the next arming that wants the tailnet asks again.
  if (wanted && !win::open_service("Tailscale", SERVICE_QUERY_STATUS)) {
    append_service_log("kill switch: the Tailscale service is not installed");
    return {};
  }
  TRY(block.set_tailnet(wanted));
  append_service_log(wanted ? "kill switch: the tailnet is permitted"
                            : "kill switch: the tailnet permits were removed");
  return {};
}

Result<> apply_gaming_rules(Block& block, const ClientContext& client, const Programs& wanted) {
  // The block lists only the programs that were found. A wanted list with a skipped one therefore
  // does not match, and is looked up again each time, so a program that has appeared since gets
  // its permit.
  if (same_program_list(wanted, block.gaming_apps())) return {};
  const NamedPrograms apps = TRY(executable_files_of_client(client, wanted));
  TRY(block.set_gaming_apps(apps));
  const std::size_t skipped = wanted.size() - apps.size();
  append_service_log("kill switch: gaming permits set to {} image(s){}", apps.size(),
                     skipped > 0 ? fmt::format(", {} skipped (not an executable file)", skipped) : "");
  return {};
}

}  // namespace

KillSwitch::Answer KillSwitch::handle(const protocol::KillSwitchArmRequest& request, const ClientContext& client,
                                      bool tunnel_foreign) {
  TRY(protocol::require_current_protocol(request.protocol));
  TRY(check_kill_switch_arm_request(request));
  if (tunnel_foreign) return refuse_foreign_account();
  // Resolved before the lock is taken, so an unknown adapter leaves an existing block untouched.
  const auto adapter = TRY(resolve_adapter(request.tun_interface));

  Held held = slot_.lock();
  TRY(settle_foreign_owner(held, client, "kill switch: dead foreign owner cleared before arm"));
  // From here the slot is empty or belongs to this account. The same process arming again only
  // updates its block, while another process takes it over. A takeover that fails returns before
  // `undo` exists, so the former owner keeps the block.
  const bool fresh = !held || !held->owner.is_process_of(client);
  if (fresh) TRY(held ? take_over(held, client) : arm_afresh(held, client));

  // A client that is told its arming failed does not know that it owns a block, and would never lift it.
  base::ScopeExit undo([&] {
    // Runs under the lock, as `undo` is destroyed before `held`. A failed update by the same
    // process keeps the block, with the steps that had already succeeded.
    if (fresh) lift(held, "kill switch: arm failed, the session was dropped");
  });
  if (fresh) TRY(watch_owner(held));
  TRY(held->block.set_adapter(adapter));
  TRY(apply_program_rules(held->block, client, request.helpers));
  TRY(apply_tailnet_rules(held->block, request.tailnet));
  undo.dismiss();
  return snapshot(held);
}

KillSwitch::Answer KillSwitch::handle(const protocol::KillSwitchGamingAppsRequest& request, const ClientContext& client,
                                      bool tunnel_foreign) {
  TRY(protocol::require_current_protocol(request.protocol));
  TRY(check_kill_switch_gaming_apps_request(request));
  if (tunnel_foreign) return refuse_foreign_account();

  Held held = slot_.lock();
  TRY(settle_foreign_owner(held, client, "kill switch: dead foreign owner cleared on gaming apps"));
  // With nothing armed the list is dropped and the answer is still a success, so a client has to
  // arm first.
  if (held) TRY(apply_gaming_rules(held->block, client, distinct_programs(request.apps)));
  return snapshot(held);
}

KillSwitch::Answer KillSwitch::handle(const protocol::KillSwitchDisarmRequest& request, const ClientContext& client) {
  TRY(protocol::require_current_protocol(request.protocol));
  Held held = slot_.lock();
  if (held && client::lane_owner_is_foreign(held->owner, client)) return refuse_foreign_account();
  if (held) lift(held, "kill switch: disarmed by the client");
  return snapshot(held);
}

KillSwitch::Answer KillSwitch::handle(const protocol::KillSwitchStatusRequest& request, const ClientContext& client) {
  TRY(protocol::require_current_protocol(request.protocol));
  Held held = slot_.lock();
  if (held && !owner_alive(held->owner)) lift(held, "kill switch: dead owner settled on status");
  // The same answer as when nothing is armed, so one account does not learn of another's block.
  if (held && is_other_account(held->owner, client)) return protocol::KillSwitchResponse{{.lane = lane_version}};
  return snapshot(held);
}

bool KillSwitch::settle_dead_kill_switch_owner(const ClientContext& client) {
  Held held = slot_.lock();
  if (held && !owner_alive(held->owner)) lift(held, "kill switch: dead owner settled inline");
  // A lift empties the slot, so a dead owner does not count here.
  return held && is_other_account(held->owner, client);
}

Result<> KillSwitch::remember_tun_core(const Path& core) {
  const Held held = slot_.lock();
  // Taking a known core out first makes it the newest and frees its place: with eight remembered
  // and one of them staged again, none is evicted.
  std::erase_if(remembered_cores_, [&](const Path& known) { return same_path(known, core); });
  if (remembered_cores_.size() >= max_cores) remembered_cores_.erase(remembered_cores_.begin());
  remembered_cores_.push_back(core);
  return held ? held->block.permit_core(core) : Result<>();
}

void KillSwitch::lift_kill_switch_at_stop() {
  if (Held held = slot_.lock()) lift(held, "kill switch: lifted, the service is stopping");
}

// A core is deleted with its run, and the engine knows no program that does not exist.
Result<> KillSwitch::arm_afresh(Held& held, const ClientContext& client) const {
  Block block = TRY(Block::arm(client.image_path, executable_files(remembered_cores_), engine_clock_));
  held.store({std::move(block), client::capture_lane_owner(client)});
  append_service_log("kill switch: armed");
  return {};
}

Result<> KillSwitch::take_over(Held& held, const ClientContext& client) {
  // The permit comes before the change of owner, so a failure leaves the old owner in place. The
  // former client's permit stays in the block as well.
  TRY(held->block.permit_client(client.image_path));
  held->owner = client::capture_lane_owner(client);
  append_service_log("kill switch: taken over by a new client");
  return {};
}

Result<> KillSwitch::watch_owner(Held& held) {
  return held.watch(held->owner, watch_period, [](Held& watched) {
    // Reads the owner out of the slot, so it judges whoever holds the block at that moment, also
    // after a takeover.
    if (!owner_alive(watched->owner)) lift(watched, "kill switch: owner exited, block lifted");
  });
}

// Dropping the state ends the block's session, and its filters with it. `held` is empty
// afterwards, so callers must test it again before they use the block.
void KillSwitch::lift(Held& held, std::string_view log_line) {
  held.clear();
  append_service_log(log_line);
}

// An owner of the same account passes, even a dead one. A foreign owner is refused while alive and
// cleared when dead, so after a success the slot is empty or this account's.
Result<> KillSwitch::settle_foreign_owner(Held& held, const ClientContext& client, std::string_view log_line) {
  if (!held || !is_other_account(held->owner, client)) return {};
  if (owner_alive(held->owner)) return refuse_foreign_account();
  lift(held, log_line);
  return {};
}

protocol::KillSwitchResponse KillSwitch::snapshot(const Held& held) {
  return {held ? held->block.status() : protocol::KillSwitchStatus{.lane = lane_version}};
}

}  // namespace kill_switch
