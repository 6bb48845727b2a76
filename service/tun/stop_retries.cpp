#include "service/tun/stop_retries.hpp"

#include <algorithm>
#include <optional>

#include "service/wfp/engine_stopped.hpp"

namespace tun {
namespace {

using namespace protocol;
using client::ClientContext;
using supervisor::SupervisorLaunch;

constexpr base::Duration first_pause = 100ms;
constexpr base::Duration longest_pause = 1s;

// One limit for the whole stop: a fault that has lasted that long is not one that goes away while Windows waits. So
// this is no base::retry_for, whose limit is one call's own: here it runs from the stop's first failure, whichever
// call that was, the pause grows, and each failure is logged and announced before the call is made again.
class Attempts {
 public:
  Attempts(const World& world, base::Duration limit, std::function<void()> retrying)
      : clock_(world.clock), log_(world.log), limit_(limit), retrying_(std::move(retrying)) {}

  template <class Call>
  auto operator()(const Call& call) {
    for (;;) {
      auto outcome = call();
      if (outcome) return outcome;
      log_.append(fmt::format("service stop settlement failed: {}", outcome.error()));
      // A stopped engine is an answer: it may stay so for good, and waiting on it would leave the other steps no time.
      if (wfp::is_engine_stopped(outcome.error())) return outcome;
      if (try_again()) continue;
      log_.alert(
          fmt::format("Quenderwick: Windows TUN service stop gave a step up after {} s, leaving it on record "
                      "for the next start: {}",
                      limit_ / 1s, outcome.error()));
      return outcome;
    }
  }

  // Where the stop's limit ends for a call that tries again within itself, as the removal of a stage does: that call
  // keeps to the same limit, counted from the stop's first failure, or from now while nothing has failed.
  base::Instant retries_until() const { return first_failure_.value_or(clock_.now()) + limit_; }

 private:
  bool try_again() {
    const base::Instant now = clock_.now();
    if (!first_failure_) first_failure_ = now;
    if (now - *first_failure_ >= limit_) return false;
    clock_.sleep(pause_);
    pause_ = std::min(2 * pause_, longest_pause);
    retrying_();
    return true;
  }

  base::Clock& clock_;
  Log& log_;
  base::Duration limit_;
  std::function<void()> retrying_;
  std::optional<base::Instant> first_failure_;
  base::Duration pause_ = first_pause;
};

class RetryingStore final : public RecordStore {
 public:
  RetryingStore(RecordStore& store, Attempts& attempts) : store_(store), attempts_(attempts) {}

  Result<std::optional<std::string>> read(RecordFile file) override {
    return attempts_([&] { return store_.read(file); });
  }
  Result<> write(RecordFile file, std::string_view text) override {
    return attempts_([&] { return store_.write(file, text); });
  }
  Result<> remove(RecordFile file) override {
    return attempts_([&] { return store_.remove(file); });
  }
  Result<bool> may_exist(RecordFile file) override {
    return attempts_([&] { return store_.may_exist(file); });
  }

 private:
  RecordStore& store_;
  Attempts& attempts_;
};

// Putting filters in is no step of a settlement, and is passed on as it is.
class RetryingFilters final : public wfp::TransitionFilters {
 public:
  RetryingFilters(wfp::TransitionFilters& filters, Attempts& attempts) : filters_(filters), attempts_(attempts) {}

  Result<> probe_engine() override {
    return attempts_([&] { return filters_.probe_engine(); });
  }
  Result<std::string> bootstrap_core_app_id(const win::Path& core) override {
    return filters_.bootstrap_core_app_id(core);
  }
  Result<> install_transition_filters(const wfp::FilterSet& set) override {
    return filters_.install_transition_filters(set);
  }
  Result<wfp::FilterSetState> filter_set_state(const wfp::FilterSet& set) override {
    return attempts_([&] { return filters_.filter_set_state(set); });
  }
  Result<> read_back_filter_set(const wfp::FilterSet& set) override {
    return attempts_([&] { return filters_.read_back_filter_set(set); });
  }
  Result<> remove_filter_sets(std::span<const wfp::FilterSet> sets, const Precondition& precondition) override {
    return attempts_([&] { return filters_.remove_filter_sets(sets, precondition); });
  }
  Result<> roll_back_filters(const wfp::FilterKeys& keys) override {
    return attempts_([&] { return filters_.roll_back_filters(keys); });
  }
  Result<std::size_t> sweep_transition_filters(const wfp::FilterKeys& keep) override {
    return attempts_([&] { return filters_.sweep_transition_filters(keep); });
  }
  Result<wfp::BfePurgeStats> purge_persistent_store(const wfp::FilterKeys& remove,
                                                    const wfp::FilterKeys& keep) override {
    return filters_.purge_persistent_store(remove, keep);
  }

 private:
  wfp::TransitionFilters& filters_;
  Attempts& attempts_;
};

// Only the stops are settlement; a stop of a run that has already ended succeeds.
class RetryingCores final : public Cores {
 public:
  RetryingCores(Cores& cores, Attempts& attempts) : cores_(cores), attempts_(attempts) {}

  Result<SupervisorLaunch> launch(const ClientContext& client, const StartRequest& request, const Pins& pins) override {
    return cores_.launch(client, request, pins);
  }
  Result<StagedCore> measure_staged_core(const win::Path& path) override { return cores_.measure_staged_core(path); }
  Result<ServiceRun> await_core_readiness(const SupervisorLaunch& launch) override {
    return cores_.await_core_readiness(launch);
  }
  Result<> write_finalize_token(const ServiceRun& run, std::string_view token) override {
    return cores_.write_finalize_token(run, token);
  }
  Result<bool> run_alive(const ServiceRun& run) override { return cores_.run_alive(run); }
  Result<> stop_staged_runtime(const SupervisorLaunch& launch, base::Instant until) override {
    return attempts_([&] { return cores_.stop_staged_runtime(launch, within_limit(until)); });
  }
  Result<> stop_pending_runtime(const TransitionPendingRun& pending, base::Instant until) override {
    return attempts_([&] { return cores_.stop_pending_runtime(pending, within_limit(until)); });
  }
  Result<> stop_tun_core(const ServiceRun& run, base::Instant until) override {
    return attempts_([&] { return cores_.stop_tun_core(run, within_limit(until)); });
  }
  bool firewall_sweep_pending() override { return cores_.firewall_sweep_pending(); }

 private:
  base::Instant within_limit(base::Instant until) const { return std::min(until, attempts_.retries_until()); }

  Cores& cores_;
  Attempts& attempts_;
};

// Whether a transition's owner has exited decides whether the stop may lift its barrier.
class RetryingProcesses final : public Processes {
 public:
  RetryingProcesses(Processes& processes, Attempts& attempts) : processes_(processes), attempts_(attempts) {}

  Result<bool> transition_owner_alive(const TransitionOwner& owner) override {
    return attempts_([&] { return processes_.transition_owner_alive(owner); });
  }
  Result<bool> process_alive(std::uint32_t pid, std::uint64_t started_at) override {
    return attempts_([&] { return processes_.process_alive(pid, started_at); });
  }

 private:
  Processes& processes_;
  Attempts& attempts_;
};

}  // namespace

struct StopRetries::Parts {
  Parts(const World& world, base::Duration limit, std::function<void()> retrying)
      : attempts(world, limit, std::move(retrying)),
        store(world.files.store(), attempts),
        files(world.files.through(store)),
        filters(world.filters, attempts),
        cores(world.cores, attempts),
        processes(world.processes, attempts) {}

  Attempts attempts;
  RetryingStore store;
  RecordFiles files;
  RetryingFilters filters;
  RetryingCores cores;
  RetryingProcesses processes;
};

StopRetries::StopRetries(const World& world, base::Duration limit, std::function<void()> retrying)
    : parts_(std::make_unique<Parts>(world, limit, std::move(retrying))),
      world_{.files = parts_->files,
             .filters = parts_->filters,
             .cores = parts_->cores,
             .routes = world.routes,
             .processes = parts_->processes,
             .kill_switch = world.kill_switch,
             .lanes = world.lanes,
             .names = world.names,
             .log = world.log,
             .clock = world.clock} {}

StopRetries::~StopRetries() = default;

}  // namespace tun
