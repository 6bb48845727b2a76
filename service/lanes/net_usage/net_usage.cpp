/*
 * Keeps one trace session in a slot and lets polls keep it alive. A poll is checked, its sender
 * becomes a viewer, and the session is started or continued; the answer is what the last finished
 * window left behind. Meanwhile a watch ends a window every five seconds, moving the counted
 * samples into the accounting. Stop requests, the service's stop, a dead owner and missing polls
 * all go through one teardown. Handlers and the watch reach the state through the slot's access
 * object.
 */
#include "service/lanes/net_usage/net_usage.hpp"

#include <algorithm>

#include "common/base/unicode.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/foundation/log.hpp"

namespace net_usage {
namespace {

using client::ClientContext;
using foundation::append_service_log;

constexpr base::Duration window_length = 5s;
// Checked only when a window ends, so the real wait is longer. With a last poll at second 3 and
// windows ending at 20 and 25, the first sees 17 seconds and goes on, the second sees 22 and
// stops.
constexpr base::Duration poll_patience = 20s;
constexpr std::size_t max_excluded = 32;

// Separators and the colon are refused because a process image is a file name alone, so a path
// could match nothing. The size limit counts bytes, not characters.
bool is_image_name(std::string_view name) {
  return !name.empty() && name.size() <= max_image_size && name.find_first_of("/:\\") == name.npos &&
         !base::has_control(name);
}

// An empty list passes. The count is tested first, so an overlong list is refused without looking
// at its names.
Result<> check_exclude_list(const std::vector<std::string>& exclude) {
  if (exclude.size() <= max_excluded && std::ranges::all_of(exclude, is_image_name)) return {};
  return fail("Некорректный список программ для статистики сети");
}

Result<Viewer> viewer_of(const ClientContext& client) {
  const auto session = session_of_process(client.pid);
  if (!session) return cannot_start("сессия");
  return Viewer{*session, client.user_sid};
}

}  // namespace

NetUsage::NetUsage(const Processes& processes, base::Clock& clock)
    : processes_(processes),
      clock_(clock),
      slot_(foundation::lane_activity.net_usage_active, "net-usage-window", clock) {}

NetUsage::Answer NetUsage::handle(const protocol::NetUsagePollRequest& request, const ClientContext& client,
                                  const win::Path& stages) {
  TRY(protocol::require_current_protocol(request.protocol));
  TRY(check_exclude_list(request.exclude));
  const Viewer viewer = TRY(viewer_of(client));

  Held held = slot_.lock();
  // After either branch succeeds `held` is filled, which the lines below rely on. A failure
  // returns here, so a refused client neither changes the list nor extends the session's life.
  TRY(held ? continue_for(*held, client, viewer, stages) : start(held, client, viewer, stages));
  // Takes effect when the current window ends; the status answered below was still computed with
  // the list before it.
  held->exclude = request.exclude;
  held->last_poll_instant = clock_.now();
  return protocol::NetUsageResponse{held->accounting.status()};
}

NetUsage::Answer NetUsage::handle(const protocol::NetUsageStopRequest& request, const ClientContext& client) {
  TRY(protocol::require_current_protocol(request.protocol));
  Held held = slot_.lock();
  // With nothing running there is nothing to claim, and the stop succeeds all the same. Otherwise
  // a failed claim returns before the teardown.
  if (held) TRY(lanes::claim_lane(held->owner, client, lanes::gaming_in_use));
  stop_net_usage_session(held, "stopped by the client");
  return protocol::NetUsageResponse{};
}

void NetUsage::stop_net_usage_at_stop() {
  Held held = slot_.lock();
  stop_net_usage_session(held, "the service is stopping");
}

Result<> NetUsage::start(Held& held, const ClientContext& client, const Viewer& viewer, const win::Path& stages) {
  // Started before anything is stored, so that a failure leaves the slot empty and the next poll
  // tries again.
  TraceSession trace = TRY(TraceSession::start());
  held.store(
      {std::move(trace), client::capture_lane_owner(client), Accounting(processes_, viewer, stages, clock_.now())});

  // The watch is tied to no owner, so that the windows keep their beat whoever comes and goes.
  if (!held.watch({}, window_length, [this](Held& watched) { end_window(watched); })) {
    // Without the watch no window would end and no dead owner or missing poll would be noticed, so
    // the session must not stay.
    stop_net_usage_session(held, "monitor thread failed");
    return cannot_start("поток");
  }
  append_service_log("net usage: ETW session started");
  return {};
}

Result<> NetUsage::continue_for(NetUsageState& state, const ClientContext& client, const Viewer& viewer,
                                const win::Path& stages) {
  // A takeover changes the owner but not the figures: those are dropped only if the viewer differs
  // too.
  if (TRY(lanes::claim_lane(state.owner, client, lanes::gaming_in_use)) == lanes::Claim::takeover) {
    state.owner = client::capture_lane_owner(client);
  }
  // Nothing that was gathered for one user is shown to the next.
  if (viewer != state.accounting.viewer()) {
    state.accounting = Accounting(processes_, viewer, stages, clock_.now());
    // The result is dropped on purpose. The new accounting's first window begins now, and bytes
    // counted earlier would otherwise fall into it.
    take_net_usage_samples();
  }
  return {};
}

void NetUsage::end_window(Held& held) {
  const base::Instant now = clock_.now();
  // Both stops must return at once, because they empty `held` and the last line reads through it.
  if (!client::owner_alive(held->owner)) return stop_net_usage_session(held, "owner exited");
  if (now - held->last_poll_instant >= poll_patience) return stop_net_usage_session(held, "no poll");
  held->accounting.collect_net_usage(take_net_usage_samples(), held->exclude, now);
}

// Does nothing and logs nothing on an empty slot, so callers need not check. Clearing destroys the
// state, and with it the trace session, whose destructor ends the counting.
void NetUsage::stop_net_usage_session(Held& held, std::string_view reason) {
  if (!held) return;
  held.clear();
  append_service_log("net usage: ETW session stopped ({})", reason);
}

}  // namespace net_usage
