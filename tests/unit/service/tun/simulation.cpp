#include "tests/unit/service/tun/simulation.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/json/value.hpp"
#include "common/win/file.hpp"
#include "service/supervisor/stage_removal.hpp"
#include "service/tun/stop_retries.hpp"
#include "service/wfp/engine_stopped.hpp"

namespace sim {
namespace {

using wfp::FilterSetState;
using win::Path;

const std::string pin(64, 'a');
const std::string token(32, 'f');
constexpr std::uint64_t core_size = 100;

std::string key_text(std::uint32_t number) {
  return fmt::format("{:08x}-0000-0000-0000-000000000000", number);
}

// With the code that Windows gives for the same failure: a record file that a scanner holds, or a call refused.
std::unexpected<Error> injected(std::string_view step) {
  const bool on_record = step.starts_with("read ") || step.starts_with("write ") || step.starts_with("remove ");
  const DWORD code = on_record ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED;
  return fail(Error{fmt::format("cannot {}", step), code});
}

// The one part of a stage that is made on disk: a tree as a core leaves it, with a read-only file below names that take
// its path past MAX_PATH. A crash may replay a start, and a replayed one finds it made.
Result<> keep_files(const Path& stage) {
  const Path deep = stage / "tor" / std::string(120, 'n') / std::string(120, 'm');
  TRY(win::create_directories(deep));
  for (const Path& file : {stage / "tor" / "state", deep / "secret_id_key"}) {
    auto created = win::create_new_file(file);
    if (!created && created.error().code == ERROR_FILE_EXISTS) continue;
    TRY(created);
    TRY(win::check(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY)));
  }
  return {};
}

}  // namespace

std::ptrdiff_t Machine::count(Filter kind) const {
  return std::ranges::count_if(filters, [&](const auto& filter) { return filter.second == kind; });
}

std::ptrdiff_t Machine::live_cores() const {
  return std::ranges::count_if(stages, [](const auto& stage) { return stage.second.core_alive; });
}

void Machine::kill_supervisors() {
  for (auto& [id, stage] : stages) stage.supervisor_alive = stage.core_alive = false;
}

void Machine::expire_unfinalized() {
  std::erase_if(stages, [](const auto& stage) { return stage.second.supervisor_alive && !stage.second.finalized; });
}

ClientContext client_number(std::uint32_t pid) {
  ClientContext client{Path(R"(C:\App\app.exe)"), pid == 3 ? "S-1-5-21-3" : "S-1-5-21-1", pid, 1000 + pid};
  client.authorization.sing_box_sha256 = pin;
  client.authorization.wintun_sha256 = pin;
  return client;
}

StartRequest start_request(int number, const std::optional<TransitionBarrier>& barrier) {
  StartRequest request{.protocol = 35,
                       .run_id = fmt::format("run-{}-{}", number, token),
                       .core = {R"(C:\App\sing-box.exe)", "sing-box.exe", pin, core_size},
                       .config = {R"(C:\App\sing-box.json)", "sing-box.json", pin, 10},
                       .transition = barrier};
  if (barrier) request.route_proof = TunRouteProof{"tun0", "172.19.0.1/30", "fdfe::1/126"};
  return request;
}

std::uint32_t key_number(const TransitionFilter& filter) {
  return *base::parse_integer<std::uint32_t>(std::string_view(filter.key).substr(0, 8), 16);
}

std::string kind_of(const Answer& answer) {
  if (!answer) return answer.error().message;
  return std::string(*(*json::parse(serialize_service_response(*answer)))["type"].as_string());
}

// The host

tun::Runtime& Service::started() {
  if (!runtime_) runtime_.emplace(world_).recover();
  return *runtime_;
}

Answer Service::send(const tun::TunnelRequest& request, const ClientContext& client) {
  if (!started().begin_serving()) return fail("the service is stopping");
  serving = true;
  Answer answer = runtime_->serve(request, client);
  serving = false;
  runtime_->end_serving(true);
  if (runtime_->stop_is_due()) stop_sequence().ignore();
  return answer;
}

Result<> Service::stop(bool shutting_down) {
  started().request_stop();
  return stop_sequence(shutting_down);
}

Result<> Service::stop_sequence(bool shutting_down) {
  const base::Duration limit = shutting_down ? tun::shutdown_retry_limit : tun::stop_retry_limit;
  const auto retrying = [this] { ++stop_attempts; };
  stop_attempts = 1;
  auto armed = runtime_->arm_shutdown_blocker(limit, retrying);
  if (!armed && runtime_->refuse_stop(armed.error(), shutting_down)) return armed;
  auto settled = runtime_->settle_at_stop(limit, retrying);
  runtime_.reset();
  return armed ? settled : armed;
}

bool Service::pass(base::Duration after) {
  started();
  clock.advance(after);
  return !runtime_->run_cleanup_pass() || stop_sequence();
}

// Faults and crash points

void Service::fail_once(std::string name) {
  before_step = [name = std::move(name)](const Step& step) mutable {
    if (step.name != name) return Fault::none;
    name.clear();
    return Fault::refused;
  };
}

Result<> Service::step(std::string name) {
  const Fault fault = before_step ? before_step({name, false}) : Fault::none;
  if (fault == Fault::untrusted) return fail(Error{name + " refused", 0});
  if (fault != Fault::none) return injected(name);
  return {};
}

Result<> Service::change(std::string name, bool can_half_fail, const std::function<Result<>()>& effect) {
  const Fault fault = before_step ? before_step({name, can_half_fail}) : Fault::none;
  if (fault == Fault::refused) return injected(name);
  auto done = effect();
  if (after_change) after_change(name);
  return fault == Fault::none ? done : injected(name);
}

// Records

Result<std::optional<std::string>> Service::read(RecordFile file) {
  TRY(step(fmt::format("read {}", record_file_name(file))));
  return machine.file(file);
}

Result<> Service::write(RecordFile file, std::string_view text) {
  return change(fmt::format("write {}", record_file_name(file)), false, [&] {
    machine.file(file) = text;
    return Result<>();
  });
}

Result<> Service::remove(RecordFile file) {
  if (!machine.file(file)) return {};
  return change(fmt::format("remove {}", record_file_name(file)), false, [&] {
    machine.file(file).reset();
    return Result<>();
  });
}

Result<bool> Service::may_exist(RecordFile file) {
  return TRY(read(file)).has_value();
}

// Filters

Result<> Service::engine_step(std::string name) {
  if (!machine.engine_up) return fail(wfp::engine_stopped());
  return step(std::move(name));
}

Result<> Service::transaction(std::string name, const std::function<Result<>()>& effect) {
  if (!machine.engine_up) return fail(wfp::engine_stopped());
  return change(std::move(name), true, [&] {
    const auto before = machine.filters;
    auto done = effect();
    if (!done) machine.filters = before;
    return done;
  });
}

FilterSetState Service::state_of(const wfp::FilterSet& set) const {
  std::size_t present = 0;
  for (const auto& member : set.members) {
    const auto found = machine.filters.find(member.spec.key.data1);
    if (found == machine.filters.end()) continue;
    if (found->second == Filter::foreign) return FilterSetState::foreign;
    ++present;
  }
  if (present == 0) return FilterSetState::absent;
  return present == set.members.size() ? FilterSetState::complete : FilterSetState::partial;
}

std::size_t Service::delete_ours_except(const wfp::FilterKeys& keep) {
  return std::erase_if(machine.filters, [&](const auto& filter) {
    return filter.second != Filter::foreign && !keep.contains(key_text(filter.first));
  });
}

Result<std::string> Service::bootstrap_core_app_id(const Path& core) {
  TRY(engine_step("get the app id"));
  return core.text();
}

Result<> Service::install_transition_filters(const wfp::FilterSet& set) {
  const Filter kind = set.app_id.empty() ? Filter::baseline : Filter::permit;
  return transaction(kind == Filter::baseline ? "install the baseline" : "install the permit", [&]() -> Result<> {
    if (state_of(set) != FilterSetState::absent) return fail("a key is taken");
    for (const auto& member : set.members) machine.filters[member.spec.key.data1] = kind;
    return {};
  });
}

Result<FilterSetState> Service::filter_set_state(const wfp::FilterSet& set) {
  TRY(engine_step("probe filters"));
  return state_of(set);
}

Result<> Service::read_back_filter_set(const wfp::FilterSet& set) {
  TRY(engine_step("read filters back"));
  if (state_of(set) != FilterSetState::complete) return fail("a filter is missing");
  return {};
}

Result<> Service::remove_filter_sets(std::span<const wfp::FilterSet> sets, const Precondition& precondition) {
  return transaction("delete filters", [&]() -> Result<> {
    TRY(precondition());
    for (const wfp::FilterSet& set : sets) {
      const FilterSetState state = state_of(set);
      if (state == FilterSetState::partial || state == FilterSetState::foreign) return fail("a set is not whole");
      for (const auto& member : set.members) machine.filters.erase(member.spec.key.data1);
    }
    return {};
  });
}

Result<> Service::roll_back_filters(const wfp::FilterKeys& keys) {
  return transaction("roll filters back", [&]() -> Result<> {
    for (const std::string& key : keys) {
      const auto taken = machine.filters.extract(key_number({key}));
      if (taken && taken.mapped() == Filter::foreign) return fail("a filter is another provider's");
    }
    return {};
  });
}

Result<std::size_t> Service::sweep_transition_filters(const wfp::FilterKeys& keep) {
  std::size_t count = 0;
  TRY(transaction("sweep filters", [&] {
    count = delete_ours_except(keep);
    return Result<>();
  }));
  return count;
}

// Here the purge needs no reboot to take effect.
Result<wfp::BfePurgeStats> Service::purge_persistent_store(const wfp::FilterKeys& named, const wfp::FilterKeys& keep) {
  if (!machine.store_writable) return wfp::BfePurgeStats{.failed = named.size()};
  wfp::BfePurgeStats stats;
  TRY(change("purge the store", false, [&] {
    for (const std::string& key : named) stats.deleted_named += machine.filters.erase(key_number({key}));
    stats.deleted_matched = delete_ours_except(keep);
    return Result<>();
  }));
  return stats;
}

// Cores

Result<supervisor::SupervisorLaunch> Service::launch(const ClientContext& client, const StartRequest& request,
                                                     const tun::Pins&) {
  const supervisor::Stage stage{Path(R"(C:\Runtime)") / client.user_sid / request.run_id};
  const std::uint32_t pid = 100 + 2 * ++machine.last_number;
  const ServiceRun run{.protocol = 35,
                       .run_id = request.run_id,
                       .supervisor_pid = pid,
                       .supervisor_started_at = 7,
                       .supervisor_name = "powershell.exe",
                       .supervisor_path = R"(C:\powershell.exe)",
                       .owner_sid = client.user_sid,
                       .cleanup_path = stage.folder.text(),
                       .liveness_path = stage.liveness().text(),
                       .secure_log = stage.core_log().text(),
                       .core_pid = pid + 1,
                       .core_started_at = 8,
                       .core_name = request.core.file_name};
  TRY(change("launch the supervisor", false, [&] {
    ++machine.launches[run.run_id];
    machine.stages[run.run_id] = {.run = run, .under_barrier = request.transition.has_value()};
    return Result<>();
  }));
  return supervisor::SupervisorLaunch{.probe = supervisor::runtime_probe_from_run(run),
                                      .stage = stage,
                                      .staged_core = stage.folder / run.core_name,
                                      .tokens = {.finalize = token}};
}

Result<tun::StagedCore> Service::measure_staged_core(const Path& path) {
  TRY(step("measure the core"));
  return tun::StagedCore{path, core_size, pin};
}

Result<ServiceRun> Service::await_core_readiness(const supervisor::SupervisorLaunch& launch) {
  Stage& stage = machine.stages.at(launch.stage.run_id());
  const auto ready = change("start the core", true, [&]() -> Result<> {
    if (!machine.core_starts) return fail("the core has crashed");
    if (machine.core_keeps_files) TRY(keep_files(launch.stage.folder));
    stage.core_alive = true;
    stage.holds_tree |= machine.core_keeps_files;
    return {};
  });
  if (ready) return stage.run;
  stop_staged_runtime(launch).ignore();
  return fail(ready.error());
}

Result<> Service::write_finalize_token(const ServiceRun& run, std::string_view given) {
  return change("deliver the finalize token", true, [&]() -> Result<> {
    const auto stage = machine.stages.find(run.run_id);
    if (stage == machine.stages.end()) return fail("no control file");
    if (given == token && stage->second.supervisor_alive) stage->second.finalized = true;
    return {};
  });
}

Result<bool> Service::run_alive(const ServiceRun& run) {
  TRY(step("probe the run"));
  const auto stage = machine.stages.find(run.run_id);
  return stage != machine.stages.end() && stage->second.supervisor_alive;
}

Result<> Service::stop_staged_runtime(const supervisor::SupervisorLaunch& launch, base::Instant until) {
  return stop_stage(launch.stage.run_id(), until);
}

// A stage that holds a tree goes the way a real stop removes it. One that a replay of the machine finds gone is gone.
Result<> Service::stop_stage(const std::string& run_id, base::Instant retries_until) {
  run_stop_limits.push_back(retries_until);
  return change("stop the run", true, [&]() -> Result<> {
    const auto stage = machine.stages.find(run_id);
    if (stage != machine.stages.end() && stage->second.holds_tree) {
      const ServiceRun& run = stage->second.run;
      TRY(win::unless_missing(supervisor::remove_stage({Path(run.cleanup_path)}, run.owner_sid, clock)));
    }
    machine.stages.erase(run_id);
    return {};
  });
}

// Routes, processes and names

Result<> Service::inspect_staged_tun_config(const Path&, CoreEngine, const TunRouteProof&) {
  if (!machine.config_matches) return fail("the configuration differs");
  return step("inspect the configuration");
}

Result<> Service::verify_tun_routes(const TunRouteProof&) {
  if (!machine.routes_hold || machine.live_cores() == 0) return fail("the routes lead elsewhere");
  return step("verify the routes");
}

Result<bool> Service::transition_owner_alive(const TransitionOwner& owner) {
  TRY(step("probe the owner"));
  return machine.live_clients.contains(owner.pid);
}

Result<bool> Service::process_alive(std::uint32_t pid, std::uint64_t) {
  return std::ranges::any_of(machine.stages, [&](const auto& entry) {
    const Stage& stage = entry.second;
    return (stage.run.supervisor_pid == pid && stage.supervisor_alive) ||
           (stage.run.core_pid == pid && stage.core_alive);
  });
}

std::string Service::new_transition_id() {
  return fmt::format("transition-{:032x}", ++machine.last_number);
}

Result<std::vector<TransitionFilter>> Service::new_filter_keys(std::size_t count) {
  TRY(step("draw filter keys"));
  std::vector<TransitionFilter> keys;
  while (keys.size() < count) keys.push_back({key_text(++machine.last_number)});
  return keys;
}

}  // namespace sim
