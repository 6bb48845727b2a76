// The crash sweep. Each scenario is crashed between every two changes that it makes to the machine, and each call that
// can fail is made to fail. From every state so reached the service recovers, is crashed once more during that
// recovery, and is held to its promises.
#include <algorithm>
#include <unordered_set>

#include "service/tun/recovery.hpp"
#include "service/tun/stop_retries.hpp"
#include "tests/support/check.hpp"
#include "tests/unit/service/tun/desktop.hpp"

namespace sim {
namespace {

// What befalls a scenario besides its client's requests.
enum class Event : char {
  repeat,
  service_stop,
  stop_cut_short,  // the process ends right after it has put its blocker up
  core_dies,
  owner_exits,
  new_owner,  // another process of the same account takes the exited one's place
  cleanup_pass,
  bad_config,
  bad_core,
  bad_routes,
  engine_down,
  core_keeps_files,
  all_well,
};

struct Move {
  std::variant<Ask, Event> what;
  std::string_view answer;  // how it begins, when nothing has been made to fail
};

struct Scenario {
  std::string_view name;
  std::vector<Move> moves;
};

std::vector<Scenario> scenarios() {
  const Move begin{Ask::begin, "transition_begun"}, verify{Ask::verify, "transition_verified"},
      start{Ask::start, "started"}, plain_start{Ask::plain_start, "started"}, stop{Ask::stop, "stopped"},
      release{Ask::release, "transition_released"}, retained{Ask::release, "transition_release_retained"},
      stop_candidate{Ask::stop_for_transition, "transition_stopped"}, abort{Ask::abort, "transition_aborted"},
      service_stop{Event::service_stop}, core_dies{Event::core_dies}, all_well{Event::all_well},
      bad_routes{Event::bad_routes}, bad_core{Event::bad_core}, start_is_over{Event::repeat, "start_runtime_stopped"},
      release_is_over{Event::repeat, "transition_release_runtime_stopped"};
  const Move owner_exits{Event::owner_exits}, cleanup_pass{Event::cleanup_pass}, stop_cut_short{Event::stop_cut_short};
  const Move engine_down{Event::engine_down}, core_keeps_files{Event::core_keeps_files};
  return {
      {"plain start and stop", {plain_start, stop}},
      {"hand-over", {begin, verify, start, release, stop}},
      {"hand-over from a released run", {begin, start, release, stop, begin, start, release}},
      {"abort", {begin, abort, begin}},
      {"new generation", {begin, begin, start}},
      {"next candidate", {begin, start, stop_candidate, start, release}},
      {"candidate given up", {begin, start, stop_candidate, abort}},
      {"begin after a stopped candidate", {begin, start, stop_candidate, {Ask::begin, "receipt завершения"}, abort}},
      {"failed plain start", {bad_core, {Ask::plain_start, "the core"}, start_is_over, all_well, plain_start}},
      {"candidate crashes", {begin, bad_core, {Ask::start, "the core"}, start_is_over, all_well, start}},
      {"candidate refused", {begin, {Event::bad_config}, {Ask::start, "the configuration"}, all_well, abort}},
      {"new generation after a failed start", {begin, bad_core, {Ask::start, "the core"}, all_well, begin}},
      {"retained release, then released", {begin, start, bad_routes, retained, all_well, release}},
      {"retained release, then given up", {begin, start, bad_routes, retained, all_well, stop_candidate, abort}},
      {"plain run dies", {plain_start, core_dies, start_is_over, plain_start, core_dies, begin}},
      {"candidate dies", {begin, start, core_dies, start_is_over, start, core_dies, retained, stop_candidate}},
      {"released run dies", {begin, start, release, core_dies, release_is_over, begin}},
      {"service stop with a plain run", {plain_start, service_stop, start_is_over}},
      {"service stop with a bare barrier", {begin, service_stop, begin}},
      {"service stop with a candidate", {begin, start, service_stop, start_is_over, start}},
      {"service stop after a failed start", {begin, bad_core, {Ask::start, "the core"}, all_well, service_stop, abort}},
      {"service stop after a retained release", {begin, start, bad_routes, retained, all_well, service_stop}},
      {"service stop after a stopped candidate",
       {begin, start, stop_candidate, {Event::service_stop, "Windows TUN shutdown сохранил"}, abort}},
      {"service stop with a released run", {begin, start, release, service_stop, release_is_over, abort}},
      {"next run behind a blocker", {begin, start, release, service_stop, start, release}},
      {"run outlives its blocker",
       {begin, start, release, stop_cut_short, {Event::repeat, "transition_released"}, stop}},
      {"orphaned candidate", {begin, start, owner_exits, cleanup_pass}},
      {"orphaned candidate that keeps files", {core_keeps_files, begin, start, owner_exits, cleanup_pass}},
      {"hand-over to a core that keeps files", {core_keeps_files, begin, start, release, stop}},
      {"orphaned blocker", {begin, start, release, service_stop, release_is_over, owner_exits, cleanup_pass}},
      {"orphan taken over", {begin, start, stop_candidate, owner_exits, {Event::new_owner}, begin, start}},
      {"dead run stops the service", {plain_start, core_dies, cleanup_pass}},
      {"stop refused behind a stopped engine",
       {begin,
        start,
        release,
        engine_down,
        {Event::service_stop, "Служба фильтрации Windows (BFE) не запущена"},
        all_well,
        service_stop}},
      {"orphan behind a stopped engine",
       {begin, start, owner_exits, engine_down, cleanup_pass, cleanup_pass, cleanup_pass}},
  };
}

// What the service owes its first client.
struct Debts {
  bool barrier = false;        // the baseline has to stand
  bool blocker = false;        // the run was released, so the service's stop has to put the baseline back first
  bool abort_asked = false;    // these two let the baseline go
  bool release_asked = false;  // ... this one only over proven routes
  bool bare_stop = false;      // a stop of the service keeps no barrier for which it has no receipt
  std::string answer;          // a success that a repeat of the last request has to bring again
};

struct State {
  Machine machine;
  Desktop desktop{1};
  Debts debts;
  std::string history;

  std::string fingerprint() const {
    std::string text =
        fmt::format("{}|{}|{}{}{}{}{}{}|{}{}{}{}{}{}|", desktop.last_number, desktop.last_request.index(),
                    debts.barrier, debts.blocker, debts.abort_asked, debts.release_asked, debts.bare_stop, debts.answer,
                    machine.live_clients.size(), machine.config_matches, machine.core_starts, machine.routes_hold,
                    machine.engine_up, machine.core_keeps_files);
    for (const auto& file : machine.files) text += file.value_or("-");
    for (const auto& [key, kind] : machine.filters) text += fmt::format("{},", key);
    for (const auto& [id, stage] : machine.stages) {
      text += fmt::format("{}{}{}{}{}{}", id, stage.under_barrier, stage.supervisor_alive, stage.core_alive,
                          stage.finalized, stage.holds_tree);
    }
    return text;
  }
};

// One run of the service from a given state, watched at every change.
class Trial {
 public:
  explicit Trial(const State& from)
      : service(from.machine), desktop(from.desktop), debts(from.debts), history(from.history) {
    service.after_change = [this](const std::string& step) {
      check_always(step);
      if (crashes) crashes->push_back(state("; crash after '" + step + "'"));
    };
    live_cores_ = service.machine.live_cores();
  }

  State state(const std::string& then = {}) const { return {service.machine, desktop, debts, history + then}; }

  void expect(bool holds, std::string_view promise) const {
    static std::set<std::string_view> broken;  // the first and shortest history of each is enough
    if (!holds && broken.insert(promise).second) FAIL_CHECK(fmt::format("{}\n  {}\n{}", promise, history, service.log));
  }

  std::string play(const Move& move) {
    const auto* what = std::get_if<Ask>(&move.what);
    if (!what) return befall(std::get<Event>(move.what));
    service.started();
    desktop.last_request = desktop.request(*what);
    debts.answer.clear();
    debts.blocker = debts.bare_stop = false;
    return repeat();
  }

  std::string repeat() {
    service.machine.expire_unfinalized();
    debts.abort_asked = std::holds_alternative<AbortTransitionRequest>(desktop.last_request);
    debts.release_asked = std::holds_alternative<ReleaseTransitionRequest>(desktop.last_request);
    const std::string answer = desktop.repeat(service);
    history += "; " + answer;
    if (answer == "transition_begun") debts.barrier = true;
    if (answer == "transition_released") debts.blocker = true;
    if (answer == "transition_release_retained") debts.release_asked = false;
    const bool lasting = answer.find_first_of(" :") == std::string::npos && answer != "transition_release_retained";
    if (lasting) debts.answer = answer;
    check_always({});
    return answer;
  }

  // Whatever became of the run, the client hears the same again, or that the run is over.
  void check_repeat() {
    const Desktop before = desktop;
    const std::string owed = debts.answer;
    service.started();
    const bool runs = service.machine.live_cores() != 0;
    const bool lifted = !debts.barrier;
    const std::string answer = repeat();
    if (owed.empty() || (lifted && (owed == "transition_begun" || owed == "transition_verified"))) return;
    const bool over = (owed == "started" && answer == "start_runtime_stopped") ||
                      (owed == "transition_released" && answer == "transition_release_runtime_stopped");
    const bool same = answer == owed && desktop.barrier == before.barrier && desktop.run == before.run;
    expect(same || (over && !runs), "a success survives a crash");
  }

  // The owner lives on: its own requests take up what a fault cut short. Only the service that saw the fault still
  // knows the answer that was owed; one that has stopped for being idle meanwhile holds no barrier.
  void check_owner_winds_down(std::string_view owed, bool abort_at_once, bool same_service) {
    if (abort_at_once && !stop_got_under_way()) return;
    const std::string repeated = abort_at_once ? std::string(owed) : repeat();
    expect(!same_service || repeated.starts_with(owed), "a repeat answers as its request would have");
    // A release that kept the barrier kept its run as well, and the run has to be stopped before the abort.
    if (owed == "transition_release_retained") play({Ask::stop_for_transition});
    play({Ask::abort});
    expect(!service.machine.blocked(), "the owner's repeat and abort lift the barrier");
  }

  void check_client_can_wind_down() {
    if (play({Ask::hello}) == "hello" && play({Ask::stop}) != "stopped") play({Ask::stop_for_transition});
    if (service.machine.blocked()) play({Ask::abort});
    expect(!service.machine.blocked() && service.machine.live_cores() == 0, "a live client can get its internet back");
  }

  void check_no_lasting_block() {
    befall(Event::all_well);
    befall(Event::owner_exits);
    service.machine.expire_unfinalized();
    const bool settled = service.pass() && service.pass(30s);
    // A start receipt that could not be read when it was due to go stays until the next begin or start.
    expect(settled || history.contains("'read start-completion.json' fails"), "an idle service stops without an error");

    const Machine& machine = service.machine;
    expect(machine.filters.size() == 1 && !machine.file(RecordFile::transition_barrier), "no block outlasts its owner");
    expect(!holds_candidate(machine), "no candidate outlasts its owner");

    service.after_change = {};
    Desktop next(2);
    if (next.ask(service, Ask::hello) == "hello") history += "; next client: " + next.ask(service, Ask::stop);
    std::string answers;
    for (const Ask what : {Ask::begin, Ask::start, Ask::release, Ask::stop}) answers += next.ask(service, what) + " ";
    history += "; next client: " + answers;
    expect(answers == "transition_begun started transition_released stopped ", "the next client can connect");
    expect(machine.live_cores() == 0 && machine.filters.size() == 1, "the next client leaves nothing");
  }

  // The owner exits less than a pass before the control manager stops the service, which nobody starts again: what
  // only the service could lift has to be gone with it.
  void check_stop_leaves_nothing_to_lift() {
    befall(Event::all_well);
    service.started();
    befall(Event::owner_exits);
    history += "; service stop";
    const std::string stopped = error_of(service.stop());
    if (!stopped.empty()) history += "; " + stopped;
    if (service.running()) return;  // refused, and the cleanup thread goes on watching
    service.machine.expire_unfinalized();
    const Machine& machine = service.machine;
    expect(machine.filters.size() == 1 && !machine.file(RecordFile::transition_barrier),
           "a stop leaves no block that nobody lifts");
    expect(!holds_candidate(machine) && machine.live_cores() == 0, "a stop leaves no core that nobody stops");
  }

  Service service;
  Desktop desktop;
  Debts debts;
  std::string history;
  std::vector<State>* crashes = nullptr;

 private:
  static bool holds_candidate(const Machine& machine) {
    return std::ranges::any_of(machine.stages, [](const auto& entry) {
      const Stage& stage = entry.second;
      return stage.under_barrier && (stage.supervisor_alive || stage.finalized);
    });
  }

  std::string befall(Event event) {
    Machine& machine = service.machine;
    switch (event) {
      case Event::repeat: return repeat();
      case Event::service_stop: return stop_service();
      case Event::stop_cut_short:
        history += "; service stop, cut short";
        service.started().arm_shutdown_blocker(tun::stop_retry_limit, [] {}).ignore();
        service.crash();
        break;
      case Event::core_dies:
        history += "; the core dies";
        machine.kill_supervisors();
        live_cores_ = 0;
        break;
      case Event::owner_exits:
        history += "; the owner exits";
        machine.live_clients.erase(desktop.client.pid);
        debts = {};
        break;
      case Event::new_owner: desktop = Desktop(4); break;
      case Event::cleanup_pass: service.pass(); break;
      case Event::core_keeps_files: machine.core_keeps_files = true; break;
      default:
        machine.config_matches = event != Event::bad_config;
        machine.core_starts = event != Event::bad_core;
        machine.routes_hold = event != Event::bad_routes;
        machine.engine_up = event != Event::engine_down;
    }
    return {};
  }

  std::string stop_service() {
    history += "; service stop";
    service.started();
    const Machine& machine = service.machine;
    debts.bare_stop = !machine.file(RecordFile::start_completion) && !machine.file(RecordFile::transition_completion);
    return error_of(service.stop());
  }

  void check_always(const std::string& step) {
    const Machine& machine = service.machine;
    check_records();
    expect(machine.filters.contains(0), "a foreign filter is never touched");
    expect(machine.count(Filter::permit) == 0 || machine.blocked(), "a permit implies the baseline");
    expect(machine.live_cores() <= 1, "at most one core lives");
    for (const auto& [id, count] : machine.launches) expect(count == 1, "a repeat never launches twice");
    if (step == "stop the run" && std::exchange(live_cores_, 0) != 0 && debts.blocker && owner_lives()) {
      expect(machine.blocked(), "a released run is stopped only behind a blocker");
      debts.barrier = true;
      debts.release_asked = false;
    }
    live_cores_ = machine.live_cores();
    if (debts.barrier && !machine.blocked()) check_lifting();
  }

  void check_records() {
    Service reader(service.machine);
    const auto marker = reader.files.read_runtime_marker();
    const auto barrier = reader.files.read_transition_barrier();
    const bool valid =
        marker && barrier && reader.files.read_start_completion() && reader.files.read_transition_completion();
    expect(valid, "a record is absent or valid");
    if (!valid) return;

    std::set<std::uint32_t> named{0};
    if (*barrier) {
      for (const auto& key : wfp::collect_referenced_filter_keys(**barrier)) named.insert(key_number({key}));
    }
    for (const auto& [key, kind] : reader.machine.filters) expect(named.contains(key), "every filter is on record");
    for (const auto& [id, stage] : reader.machine.stages) {
      const bool marked = *marker && (*marker)->run == stage.run;
      expect(!stage.finalized || marked, "a stage that stays is named by the marker");
      expect(!marked || (*marker)->finalize_token || stage.finalized || !stage.supervisor_alive,
             "the marker keeps the token until the supervisor has it");
    }
  }

  void check_lifting() {
    Machine& machine = service.machine;
    const bool released = debts.release_asked && machine.routes_hold && machine.live_cores() == 1;
    expect(released || debts.abort_asked || debts.bare_stop || !owner_lives(), "no leak");
    debts.barrier = false;
    for (auto& [id, stage] : machine.stages) stage.under_barrier &= !released;
  }

  bool owner_lives() const { return service.machine.live_clients.contains(desktop.client.pid); }

  // An abort that follows a stop at once is owed only where that stop got as far as its removal: before it, the run is
  // still up, and the abort is refused as ever.
  bool stop_got_under_way() const {
    Service reader(service.machine);
    const auto barrier = reader.files.read_transition_barrier();
    if (!reader.machine.file(RecordFile::transition_completion) || !barrier || !*barrier) return false;
    return !std::holds_alternative<Active>((*barrier)->phase) || !(*barrier)->bound_run;
  }

  std::ptrdiff_t live_cores_ = 0;
};

// How a play goes on once its fault has struck, where that was during a terminal request that lifts or keeps the
// barrier as its client asked.
enum class Sequel : char {
  scenario,          // the rest of the scenario
  repeat_and_abort,  // the owner repeats the request, then aborts
  abort,             // the owner aborts at once
};

// A fault that lasts until the client's repeat has failed too.
enum class Lasting : char {
  no,
  step,     // the step fails each time it is taken
  records,  // so does every write or removal of a record file
};

bool changes_records(std::string_view step) {
  return step.starts_with("write ") || step.starts_with("remove ");
}

// How the service's life ends once the play is over.
enum class Ending : char {
  idle,  // its owner exits, and it stops of its own accord
  stop,  // its owner exits, and the control manager stops it before the next pass
};

struct Strike {
  std::size_t step = SIZE_MAX;
  Fault fault = Fault::none;
  Lasting lasting = Lasting::no;
  Sequel sequel = Sequel::scenario;
  Ending ending = Ending::idle;
};

class Sweep {
 public:
  void run(const Scenario& scenario) {
    const std::vector<Taken> steps = play(scenario, {});
    for (std::size_t index = 0; index < steps.size(); ++index) {
      const Service::Step& step = steps[index].step;
      play(scenario, {index, Fault::refused});
      if (step.can_half_fail) play(scenario, {index, Fault::after_effect});
      for (const Sequel sequel : sequels_of(steps[index].move)) {
        play(scenario, {index, Fault::refused, Lasting::no, sequel});
        if (step.can_half_fail) play(scenario, {index, Fault::after_effect, Lasting::no, sequel});
        play(scenario, {index, Fault::refused, Lasting::step, sequel});
        if (changes_records(step.name)) play(scenario, {index, Fault::refused, Lasting::records, sequel});
      }
    }
    // The steps of the last stop are among these.
    const std::vector<Taken> stopping = play(scenario, {.ending = Ending::stop});
    for (std::size_t index = 0; index < stopping.size(); ++index) {
      play(scenario, {index, Fault::refused, Lasting::no, Sequel::scenario, Ending::stop});
      if (stopping[index].step.can_half_fail) {
        play(scenario, {index, Fault::after_effect, Lasting::no, Sequel::scenario, Ending::stop});
      }
    }
  }

  std::size_t faults = 0;
  std::size_t crash_points = 0;
  std::size_t second_crashes = 0;
  std::size_t held_records = 0;

 private:
  struct Taken {
    Service::Step step;
    const Move* move;  // that was being served when the step was taken
  };

  static std::vector<Sequel> sequels_of(const Move* move) {
    if (!move) return {};
    if (move->answer == "transition_stopped") return {Sequel::repeat_and_abort, Sequel::abort};
    if (move->answer == "transition_released" || move->answer == "transition_aborted" ||
        move->answer == "transition_release_retained")
      return {Sequel::repeat_and_abort};
    return {};
  }

  // Plays the scenario with the step that `strike` names at fault. A client that is refused tries once more and gives
  // up.
  std::vector<Taken> play(const Scenario& scenario, const Strike& strike) {
    std::vector<Taken> steps;
    std::vector<State> crashes;
    const Move* current = nullptr;
    std::function<bool(std::string_view)> lasting;
    Trial trial({.history = std::string(scenario.name)});
    trial.service.started();
    trial.service.before_step = [&](const Service::Step& step) {
      steps.push_back({step, trial.service.serving ? current : nullptr});
      if (lasting && lasting(step.name)) {
        ++faults;
        return Fault::refused;
      }
      if (steps.size() - 1 != strike.step) return Fault::none;
      ++faults;
      trial.history += fmt::format("; '{}' fails{}", step.name,
                                   strike.lasting == Lasting::records ? ", and every record change with it, for a while"
                                   : strike.lasting == Lasting::step  ? " for a while"
                                   : strike.fault == Fault::after_effect ? " after its effect"
                                                                         : "");
      if (strike.lasting == Lasting::step)
        lasting = [name = step.name](std::string_view taken) { return taken == name; };
      if (strike.lasting == Lasting::records) lasting = changes_records;
      trial.crashes = &crashes;
      return strike.fault;
    };
    if (strike.fault == Fault::none) trial.crashes = &crashes;

    for (const Move& move : scenario.moves) {
      current = &move;
      const auto as_planned = [&](const std::string& answer) {
        return move.answer.empty() ? answer.empty() : answer.starts_with(move.answer);
      };
      const bool planned = as_planned(trial.play(move));
      if (trial.crashes) crashes.push_back(trial.state("; crash"));
      if (trial.crashes && strike.sequel != Sequel::scenario) {
        bool same_service = trial.service.running();
        if (lasting) {
          trial.expect(!planned && !as_planned(trial.repeat()), "a lasting fault gives its error");
          same_service &= trial.service.running();
          lasting = nullptr;
          trial.history += "; the fault ends";
        }
        trial.check_owner_winds_down(move.answer, strike.sequel == Sequel::abort, same_service);
        break;
      }
      if (planned) continue;
      trial.expect(strike.fault != Fault::none, "a scenario goes as planned");
      if (!as_planned(move.what == decltype(move.what)(Event::service_stop) ? trial.play(move) : trial.repeat())) break;
    }
    if (strike.ending == Ending::stop) {
      trial.check_stop_leaves_nothing_to_lift();
      return steps;
    }
    trial.service.before_step = {};
    trial.crashes = nullptr;
    trial.check_no_lasting_block();

    for (const State& crash : crashes) recover_every_way(crash);
    return steps;
  }

  bool is_new(const State& state) { return seen_.insert(state.fingerprint()).second; }

  void recover_every_way(const State& crash) {
    if (!crashed_.insert(crash.fingerprint()).second) return;
    ++crash_points;
    for (const bool owner_lives : {true, false}) {
      for (const std::string_view fate : {"", "; the supervisor gives up waiting", "; the supervisor dies"}) {
        State state = crash;
        state.history += fmt::format("{}{}", fate, owner_lives ? "" : "; the owner exits");
        if (!owner_lives) state.machine.live_clients.erase(state.desktop.client.pid);
        if (fate.ends_with("waiting")) state.machine.expire_unfinalized();
        if (fate.ends_with("dies")) state.machine.kill_supervisors();  // with the owner gone too, this is a reboot
        if (!is_new(state)) continue;
        check_records_held_at_start_up(state);
        for (const State& again : recover(state)) {
          if (!is_new(again)) continue;
          ++second_crashes;
          recover(again);
        }
      }
    }
  }

  // A record that a scanner holds at start-up only puts the recovery off, by one pause or two: the service then ends
  // where a whole start-up and the same passes of the cleanup would have brought it.
  void check_records_held_at_start_up(const State& state) {
    const auto start_up = [](Service& service) {
      service.started();
      service.pass(1s);
      service.pass(2s);
    };
    Service whole(state.machine);
    start_up(whole);
    for (const RecordFile file : {RecordFile::transition_barrier, RecordFile::transition_completion,
                                  RecordFile::runtime_marker, RecordFile::start_completion}) {
      if (!state.machine.file(file)) continue;
      for (const int holds : {1, 2}) {
        ++held_records;
        Service held(state.machine);
        int left = holds;
        held.before_step = [&, read = fmt::format("read {}", record_file_name(file))](const Service::Step& step) {
          return step.name == read && left-- > 0 ? Fault::refused : Fault::none;
        };
        start_up(held);
        if (held.machine == whole.machine) continue;
        Trial told(state);
        told.history += fmt::format("; {} held {} time(s) at start-up", record_file_name(file), holds);
        told.expect(false, "a record held at start-up ends where a whole start-up ends");
      }
    }
  }

  // Gives the states in which the recovery itself could crash.
  std::vector<State> recover(const State& state) {
    std::vector<State> crashes;
    Trial trial(state);
    trial.history += "; recovery";
    trial.crashes = &crashes;
    trial.service.started();
    trial.crashes = nullptr;

    const State recovered = trial.state();
    if (!recovered_.insert(recovered.fingerprint() + trial.service.log).second) return crashes;
    if (!recovered.machine.engine_up) {
      // A stopped engine may stay so for good: the records are read all the same, and what needs the engine waits.
      const auto told = trial.service.started().run_owned_by(client_number(2));
      trial.expect(told || told.error().message != tun::records_unread, "a start-up beside a stopped engine recovers");
    }
    Trial second(recovered);
    second.service.started();
    // With the engine down, each start takes the removal of a dead owner's barrier one phase further.
    const bool changed = second.service.machine != recovered.machine;
    second.expect(!changed || !recovered.machine.engine_up, "a second recovery changes nothing");

    if (recovered.machine.live_clients.contains(recovered.desktop.client.pid)) {
      second.service.machine.engine_up = true;  // what the client is owed, it is owed once the engine answers again
      second.check_repeat();
      second.check_client_can_wind_down();
      Trial(recovered).check_stop_leaves_nothing_to_lift();
    }
    trial.check_no_lasting_block();
    return crashes;
  }

  std::unordered_set<std::string> crashed_;
  std::unordered_set<std::string> seen_;
  std::unordered_set<std::string> recovered_;
};

TEST_CASE("the runtime keeps its promises through a crash or a fault at every step") {
  Sweep sweep;
  const std::vector<Scenario> all = scenarios();
  for (const Scenario& scenario : all) sweep.run(scenario);
  CHECK(sweep.second_crashes > sweep.crash_points);
  MESSAGE(
      fmt::format("{} scenarios, {} faults, {} distinct crash points, {} further ones during recovery, {} records "
                  "held at start-up",
                  all.size(), sweep.faults, sweep.crash_points, sweep.second_crashes, sweep.held_records));
}

}  // namespace
}  // namespace sim
