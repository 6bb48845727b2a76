// A machine in memory on which the real tunnel runtime runs. `Machine` is all that outlives a service process, so a
// copy of it, taken between two steps, is a crash at that point.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>

#include "service/tun/runtime.hpp"
#include "service/tun/world.hpp"
#include "tests/support/fake_clock.hpp"

namespace sim {

using namespace protocol;
using client::ClientContext;
using tun::RecordFile;
using Answer = Result<ServiceResponse>;

enum class Filter : char { baseline, permit, foreign };

struct Stage {
  ServiceRun run;
  bool under_barrier = false;  // until the barrier is released over it
  bool supervisor_alive = true;
  bool core_alive = false;
  bool finalized = false;
  bool holds_tree = false;  // what its core kept there lies on this machine's disk, for the stop to meet
  bool operator==(const Stage&) const = default;
};

struct Machine {
  std::array<std::optional<std::string>, 4> files;
  std::map<std::uint32_t, Filter> filters{{0, Filter::foreign}};  // by the first number of the key
  std::map<std::string, Stage> stages;                            // by run ID
  std::map<std::string, int> launches;
  std::set<std::uint32_t> live_clients{1, 2, 3, 4};
  std::uint32_t last_number = 0;

  bool engine_up = true;
  bool store_writable = true;
  bool config_matches = true;
  bool core_starts = true;
  bool routes_hold = true;
  bool core_keeps_files = false;  // its configuration gives it a data folder in its stage, as a tor outbound does

  std::optional<std::string>& file(RecordFile which) { return files[std::to_underlying(which)]; }
  const std::optional<std::string>& file(RecordFile which) const { return files[std::to_underlying(which)]; }
  std::ptrdiff_t count(Filter kind) const;
  bool blocked() const { return count(Filter::baseline) == baseline_filter_count; }
  std::ptrdiff_t live_cores() const;

  void kill_supervisors();
  // A supervisor that is left waiting for a token ends its core and removes its stage within seconds.
  void expire_unfinalized();

  bool operator==(const Machine&) const = default;
};

// Process 3 is of another account than the rest.
ClientContext client_number(std::uint32_t pid);
StartRequest start_request(int number, const std::optional<TransitionBarrier>& barrier = {});
std::uint32_t key_number(const TransitionFilter& filter);
// The answer's type, or the message of its error.
std::string kind_of(const Answer& answer);

// `untrusted` is a refusal of the service's own, with no code of the system's.
enum class Fault : char { none, refused, after_effect, untrusted };

// The machine bears out every pending run, unless a test hands in a check of its own.
inline Result<> accept_pending_run(const TransitionPendingRun&) {
  return {};
}

// The service program on a machine: it starts on demand, and stops when the runtime says so.
class Service final : tun::RecordStore,
                      wfp::TransitionFilters,
                      tun::Cores,
                      tun::Routes,
                      tun::Processes,
                      tun::KillSwitchLane,
                      tun::Names,
                      tun::Log {
 public:
  struct Step {
    std::string name;
    bool can_half_fail;  // it may take effect and still report a failure
  };

  explicit Service(Machine initial = {}, tun::PendingRunCheck check_pending_run = accept_pending_run)
      : machine(std::move(initial)), files(*this, check_pending_run) {}

  tun::Runtime& started();
  bool running() const { return runtime_.has_value(); }
  void crash() { runtime_.reset(); }
  Answer send(const tun::TunnelRequest& request, const ClientContext& client);
  // What the control manager's stop leads to, or a shutdown's. A refused one gives its reason and leaves the service
  // running.
  Result<> stop(bool shutting_down = false);
  // Lets that much time go by, then makes one pass of the cleanup thread. False where that leads to a stop that fails.
  bool pass(base::Duration after = {});

  // Fails the next step of that name.
  void fail_once(std::string name);

  Machine machine;
  FakeClock clock;
  foundation::LaneActivityFlags lanes;
  bool kill_switch_foreign = false;
  bool sweep_pending = false;
  std::string log;
  std::string alerts;     // what also went to the Windows event log
  bool serving = false;   // between the request and its answer
  int stop_attempts = 0;  // of the last stop: the first, and each one after a failure
  tun::RecordFiles files;
  std::vector<base::Instant> run_stop_limits;  // until when each stop of a run may try again what holds its stage

  std::function<Fault(const Step&)> before_step;              // every call that can fail
  std::function<void(const std::string& step)> after_change;  // every change to the machine

 private:
  Result<> stop_sequence(bool shutting_down = false);
  Result<> step(std::string name);
  Result<> change(std::string name, bool can_half_fail, const std::function<Result<>()>& effect);
  Result<> engine_step(std::string name);
  Result<> transaction(std::string name, const std::function<Result<>()>& effect);
  wfp::FilterSetState state_of(const wfp::FilterSet& set) const;
  std::size_t delete_ours_except(const wfp::FilterKeys& keep);
  Result<> stop_stage(const std::string& run_id, base::Instant retries_until);

  Result<std::optional<std::string>> read(RecordFile file) override;
  Result<> write(RecordFile file, std::string_view text) override;
  Result<> remove(RecordFile file) override;
  Result<bool> may_exist(RecordFile file) override;

  Result<> probe_engine() override { return engine_step("open the engine"); }
  Result<std::string> bootstrap_core_app_id(const win::Path& core) override;
  Result<> install_transition_filters(const wfp::FilterSet& set) override;
  Result<wfp::FilterSetState> filter_set_state(const wfp::FilterSet& set) override;
  Result<> read_back_filter_set(const wfp::FilterSet& set) override;
  Result<> remove_filter_sets(std::span<const wfp::FilterSet> sets, const Precondition& precondition) override;
  Result<> roll_back_filters(const wfp::FilterKeys& keys) override;
  Result<std::size_t> sweep_transition_filters(const wfp::FilterKeys& keep) override;
  Result<wfp::BfePurgeStats> purge_persistent_store(const wfp::FilterKeys& named, const wfp::FilterKeys& keep) override;

  Result<supervisor::SupervisorLaunch> launch(const ClientContext& client, const StartRequest& request,
                                              const tun::Pins& pins) override;
  Result<tun::StagedCore> measure_staged_core(const win::Path& path) override;
  Result<ServiceRun> await_core_readiness(const supervisor::SupervisorLaunch& launch) override;
  Result<> write_finalize_token(const ServiceRun& run, std::string_view token) override;
  Result<bool> run_alive(const ServiceRun& run) override;
  using tun::Cores::stop_staged_runtime;
  Result<> stop_staged_runtime(const supervisor::SupervisorLaunch& launch, base::Instant until) override;
  Result<> stop_pending_runtime(const TransitionPendingRun& pending, base::Instant until) override {
    return stop_stage(pending.run_id, until);
  }
  Result<> stop_tun_core(const ServiceRun& run, base::Instant until) override { return stop_stage(run.run_id, until); }
  bool firewall_sweep_pending() override { return sweep_pending; }

  Result<> inspect_staged_tun_config(const win::Path&, CoreEngine, const TunRouteProof&) override;
  Result<> verify_tun_routes(const TunRouteProof&) override;

  Result<bool> transition_owner_alive(const TransitionOwner& owner) override;
  Result<bool> process_alive(std::uint32_t pid, std::uint64_t) override;

  bool settle_dead_kill_switch_owner(const ClientContext&) override { return kill_switch_foreign; }
  Result<> remember_tun_core(const win::Path&) override { return step("permit the core in the kill switch"); }
  void lift_kill_switch_at_stop() override { lanes.kill_switch_armed = false; }

  std::string new_transition_id() override;
  Result<std::vector<TransitionFilter>> new_filter_keys(std::size_t count) override;

  void append(std::string_view line) override { log.append(line).append("\n"); }
  void notice(std::string_view line) override { append(line); }
  void alert(std::string_view line) override {
    append(line);
    alerts.append(line).append("\n");
  }

  const tun::World world_{files, *this, *this, *this, *this, *this, lanes, *this, *this, clock};
  std::optional<tun::Runtime> runtime_;
};

}  // namespace sim
