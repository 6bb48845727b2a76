/*
 * Derives from the lane's state whether another pass is due and what status to report. With a
 * demand, the journal and the policies in place are measured against the wanted set; without one,
 * the status tells how the restore stands. `stale_policies` and `reapply_needed` dereference the
 * demand unchecked, so their callers must have tested it.
 */
#include "service/lanes/network_priority/state.hpp"

namespace network_priority {
namespace {

constexpr unsigned max_repairs = 3;
constexpr base::Duration repair_pause = 25s;

Policies stale_policies(const NetworkPriorityState& state) {
  if (!state.hold.journal) return {};
  return list_stale_policies(state.hold.journal->policies, state.demand->wanted.policies);
}

bool reapply_needed(const NetworkPriorityState& state) {
  const auto is_in_place = [&](const PolicySpec& policy) { return contains(state.hold.in_place, policy); };
  return !std::ranges::all_of(state.demand->wanted.policies, is_in_place) || !stale_policies(state).empty();
}

void describe_demand(const NetworkPriorityState& state, protocol::NetworkPriorityStatus& status) {
  const Policies stale = stale_policies(state);
  status.stale_policies = stale.size();
  status.stale_upload_limit = std::ranges::any_of(stale, is_limit);
  status.holding = true;
  // Three repairs that still leave something missing or stale exhaust the retries, though not
  // while a pass is pending. `pending` must therefore be set before this runs.
  status.retries_exhausted = !status.pending && state.repairs >= max_repairs && reapply_needed(state);
}

void describe_restore(const NetworkPriorityState& state, base::Instant now, protocol::NetworkPriorityStatus& status) {
  const std::optional<Journal>& journal = state.hold.journal;
  const bool limit_resists = state.failed_restores != 0 && journal && std::ranges::any_of(journal->policies, is_limit);
  status.stale_upload_limit = limit_resists || (state.given_up && state.given_up->limit_left);
  status.holding = journal || state.given_up;
  status.retries_exhausted = !status.pending && state.given_up;
  // Whole seconds, and at least 1: with 2.9 s to go it gives 2, and an overdue retry gives 1.
  if (state.retry_due) status.retry_after_secs = std::max<std::int64_t>((*state.retry_due - now) / 1s, 1);
}

}  // namespace

bool repair_is_due(const NetworkPriorityState& state, base::Instant now) {
  // A lane that has made no pass yet counts as rested.
  const bool rested = !state.last_pass_at || now - *state.last_pass_at >= repair_pause;
  // The demand is tested first because `reapply_needed` relies on it.
  return state.demand && !state.worker_running && state.repairs < max_repairs && rested && reapply_needed(state);
}

protocol::NetworkPriorityStatus build_network_priority_status(const NetworkPriorityState& state, base::Instant now) {
  protocol::NetworkPriorityStatus status = summarize(state.hold);
  status.pending = state.is_pending();
  if (state.demand) {
    describe_demand(state, status);
  } else {
    describe_restore(state, now, status);
  }
  return status;
}

}  // namespace network_priority
