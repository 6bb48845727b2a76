#include "service/lanes/network_priority/network_priority.hpp"

#include "common/win/thread.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/foundation/log.hpp"

namespace network_priority {
namespace {

using foundation::append_service_log;

constexpr unsigned max_failed_restores = 8;
constexpr base::Duration stop_patience = 20s;

base::Duration retry_delay(unsigned failed_restores) {
  return std::min<base::Duration>(15s * (1 << (failed_restores - 1)), 600s);
}

void publish_activity(const NetworkPriorityState& state) {
  foundation::lane_activity.network_priority_active = state.is_active();
}

void hold_journal(NetworkPriorityState& state, Journal journal) {
  state.hold = {.journal = std::move(journal)};
  state.failed_restores = 0;
  append_service_log("network priority: journal reloaded from disk");
}

// A journal that has not read is read again as its pauses fall due, at the stop too: what it records is then undone
// within the stop's patience, and otherwise left on disk for the next start.
bool has_work(const NetworkPriorityState& state) {
  return state.pass_requested || state.failed_restores != 0 || state.unread_journal;
}

void give_up(NetworkPriorityState& state) {
  append_service_log("network priority: restore keeps failing, left for the next start");
  state.given_up = GivenUp{std::ranges::any_of(state.hold.journal->policies, is_limit)};
  state.hold = {};
  state.failed_restores = 0;
}

// A journal left in the middle of a pass lists a changed policy twice. The later one is the one that was wanted.
WantedSet wanted_by(const Journal& journal) {
  WantedSet wanted{.delivery_limits = journal.limits_checked};
  for (const PolicySpec& policy : select(journal.policies, is_current_policy)) {
    std::erase_if(wanted.policies, [&](const PolicySpec& earlier) { return earlier.name == policy.name; });
    wanted.policies.push_back(policy);
  }
  return wanted;
}

}  // namespace

NetworkPriority::NetworkPriority(qos::ScriptRunner& scripts, base::Clock& clock)
    : scripts_(scripts), clock_(clock), watcher_("network-priority-owner", clock) {}

NetworkPriority::~NetworkPriority() {
  const Locked state = state_.lock();
  watcher_.cancel();
  worker_.request_stop();
  if (state->worker_running) scripts_.abandon();
}

NetworkPriority::Answer NetworkPriority::handle(const protocol::NetworkPriorityApplyRequest& request,
                                                const client::ClientContext& client, bool tunnel_of_other_account) {
  WantedSet wanted = TRY(build_wanted_set(request));
  // The limit is machine-wide, and would throttle the other account's tunnel too.
  if (request.upload_limit_bits_per_second && tunnel_of_other_account) return fail("{}", lanes::tunnel_in_use);

  const Locked state = state_.lock();
  if (state->stopping) return fail("Служба Quenderwick останавливается");
  TRY(take_up_unread_journal(*state));
  const bool owns =
      state->demand && TRY(lanes::claim_lane(state->demand->owner, client, lanes::gaming_in_use)) == lanes::Claim::own;

  if (!owns || state->demand->wanted != wanted) {
    client::LaneOwner owner = owns ? state->demand->owner : client::capture_lane_owner(client);
    if (!owns) TRY(watch(owner));
    state->demand = Demand{std::move(owner), std::move(wanted)};
    state->given_up.reset();
    state->repairs = 0;
    state->failed_restores = 0;
    reload_network_priority_journal(*state);
    start_network_priority_worker(*state);
  } else if (repair_is_due(*state, clock_.now())) {
    ++state->repairs;
    start_network_priority_worker(*state);
  }
  return protocol::NetworkPriorityResponse{build_network_priority_status(*state, clock_.now())};
}

NetworkPriority::Answer NetworkPriority::handle(const protocol::NetworkPriorityRestoreRequest& request,
                                                const client::ClientContext& client) {
  TRY(protocol::require_current_protocol(request.protocol));
  const Locked state = state_.lock();
  TRY(take_up_unread_journal(*state));
  if (state->demand && client::lane_owner_is_foreign(state->demand->owner, client)) {
    return protocol::NetworkPriorityResponse{};
  }
  release_network_priority_owner(*state);
  return protocol::NetworkPriorityResponse{build_network_priority_status(*state, clock_.now())};
}

void NetworkPriority::recover_network_priority_at_start() {
  auto journal = load_or_salvage_journal();
  const Locked state = state_.lock();
  if (!journal) return hold_unread_journal(*state, journal.error(), true);
  take_up_at_start(*state, *std::move(journal));
}

void NetworkPriority::take_up_at_start(State& state, std::optional<Journal> journal) {
  if (!journal) return;
  const client::LaneOwner owner = client::open_owner_process(journal->owner_pid, journal->owner_started_at);
  state.hold = {.journal = journal};
  // At the stop, every owner has been let go.
  if (state.stopping || !lanes::owner_is_proven_alive(owner) || !watch(owner)) {
    return start_network_priority_worker(state);
  }
  state.demand = Demand{owner, wanted_by(*journal)};
  start_network_priority_worker(state);
  append_service_log("network priority: adopted after a service restart");
}

// The worker reads it again as the pauses fall due, and makes no pass until it has.
void NetworkPriority::hold_unread_journal(State& state, const Error& error, bool at_start) {
  if (!state.unread_journal) state.unread_journal = UnreadJournal{.found_at_start = at_start};
  append_service_log(state.unread_journal->record.note_failure("network priority: journal", error, clock_.now()));
  run_worker(state);
}

Result<> NetworkPriority::take_up_unread_journal(State& state) {
  if (!state.unread_journal) return {};
  auto journal = load_or_salvage_journal();
  if (!journal) {
    hold_unread_journal(state, journal.error(), false);
    if (state.unread_journal->found_at_start) return fail("{}", lanes::journal_unread);
    return {};
  }
  const bool at_start = std::exchange(state.unread_journal, std::nullopt)->found_at_start;
  if (at_start) {
    take_up_at_start(state, *std::move(journal));
  } else if (*journal) {
    hold_journal(state, **std::move(journal));
    start_network_priority_worker(state);
  }
  publish_activity(state);
  return {};
}

void NetworkPriority::restore_network_priority_at_stop() {
  scripts_.stop_creating();
  Locked state = state_.lock();
  state->stopping = true;
  state->retry_wait.request_stop();  // a retry is due now, and so is another read of a journal that has not read
  release_network_priority_owner(*state);
  if (!state->is_pending()) return;

  state->stop_wait = {};
  const std::stop_token worker_ended = state->stop_wait.get_token();
  state.unlock();
  if (clock_.sleep(stop_patience, worker_ended)) {
    append_service_log("network priority: restore at stop did not finish in time");
  }
}

Result<> NetworkPriority::watch(const client::LaneOwner& owner) {
  const auto look = [this](const std::stop_token& cancelled) {
    const Locked state = state_.lock();
    if (cancelled.stop_requested() || client::owner_alive(state->demand->owner)) return;
    append_service_log("network priority: owner exited, restoring");
    release_network_priority_owner(*state);
  };
  return watcher_.start(owner, win::forever, look).context("network priority: owner watch failed");
}

void NetworkPriority::release_network_priority_owner(State& state) {
  if (state.demand) {
    watcher_.cancel();
    state.demand.reset();
    return start_network_priority_worker(state);
  }
  if (state.given_up) {
    if (const auto on_disk = load_network_priority_journal(); on_disk && !*on_disk) state.given_up.reset();
    return;
  }
  reload_network_priority_journal(state);
  // A worker that waits for a retry keeps to its schedule, unless there is no time left for one.
  if (state.hold.journal && (!state.worker_running || state.stopping)) start_network_priority_worker(state);
}

// While the worker runs, the file is its own.
void NetworkPriority::reload_network_priority_journal(State& state) {
  if (state.hold.journal || state.worker_running || state.given_up || state.unread_journal) return;
  auto journal = load_or_salvage_journal();
  if (!journal) return hold_unread_journal(state, journal.error(), false);
  if (*journal) hold_journal(state, **std::move(journal));
}

// Should the thread not start, the pass stays requested and the next call tries again.
void NetworkPriority::start_network_priority_worker(State& state) {
  state.pass_requested = true;
  state.retry_wait.request_stop();
  run_worker(state);
}

void NetworkPriority::run_worker(State& state) {
  if (!state.worker_running) {
    auto started =
        win::start_thread("network-priority", std::bind_front(&NetworkPriority::network_priority_worker, this));
    state.worker_running = started.has_value();
    if (started) worker_ = std::move(*started);
  }
  publish_activity(state);
}

void NetworkPriority::network_priority_worker(const std::stop_token& destroyed) {
  Locked state = state_.lock();
  while (!destroyed.stop_requested() && has_work(*state)) {
    if (state->unread_journal) {
      await_journal(state, destroyed);
    } else if (state->pass_requested) {
      make_pass(state);
    } else if (state->failed_restores >= max_failed_restores) {
      give_up(*state);
    } else {
      await_retry(state, destroyed);
    }
  }
  state->worker_running = false;
  publish_activity(*state);
  state->stop_wait.request_stop();
}

void NetworkPriority::make_pass(Locked& state) {
  state->pass_requested = false;
  const std::optional<Demand> demand = state->demand;
  Hold hold = state->hold;

  state.unlock();
  if (demand) {
    hold = apply_network_priority_policies(scripts_, demand->wanted, std::move(hold), demand->owner);
  } else {
    // Even a restore that failed may have removed any of the policies, so none counts as in place afterwards.
    hold = {.journal = hold.journal ? restore_network_priority(scripts_, *hold.journal) : std::nullopt};
  }
  state.lock();

  state->failed_restores = !demand && hold.journal ? state->failed_restores + 1 : 0;
  state->hold = std::move(hold);
  state->last_pass_at = clock_.now();
}

void NetworkPriority::await_retry(Locked& state, const std::stop_token& destroyed) {
  const base::Duration delay = retry_delay(state->failed_restores);
  std::stop_source wait;
  const std::stop_callback on_destruction(destroyed, [&] { wait.request_stop(); });
  state->retry_wait = wait;
  state->retry_due = clock_.now() + delay;

  state.unlock();
  clock_.sleep(delay, wait.get_token());
  state.lock();

  state->retry_due.reset();
  state->pass_requested = true;
}

void NetworkPriority::await_journal(Locked& state, const std::stop_token& destroyed) {
  std::stop_source wait;
  const std::stop_callback on_destruction(destroyed, [&] { wait.request_stop(); });
  state->retry_wait = wait;
  const base::Duration pause = std::max<base::Duration>(state->unread_journal->record.due() - clock_.now(), 0ms);

  state.unlock();
  clock_.sleep(pause, wait.get_token());
  state.lock();

  // Each read that fails moves the next one further off, so the worker never runs without waiting.
  take_up_unread_journal(*state).ignore();
}

}  // namespace network_priority
