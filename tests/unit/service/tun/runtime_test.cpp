// What the crash sweep does not say: who is refused and why, when the service stops, and what it does about damage.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/base/scope_exit.hpp"
#include "common/win/file.hpp"
#include "service/foundation/folders.hpp"
#include "service/lanes/ownership.hpp"
#include "service/tun/recovery.hpp"
#include "service/tun/shutdown.hpp"
#include "service/tun/stop_retries.hpp"
#include "service/wfp/engine_stopped.hpp"
#include "tests/support/check.hpp"
#include "tests/unit/service/tun/desktop.hpp"

namespace sim {
namespace {

using enum Ask;

const std::string other_account(lanes::tunnel_in_use);
const std::string records_unread(tun::records_unread);
const std::string engine_stopped = wfp::engine_stopped().message;
constexpr std::string_view unfinished = "восстановление записей Windows TUN не завершилось";
const std::string not_committed = "receipt завершения Windows TUN transition ещё не подтверждает committed операцию";

// Fails each of the steps as often as it is named.
void fail_steps(Service& service, std::vector<std::string> names) {
  service.before_step = [names = std::move(names)](const Service::Step& step) mutable {
    const auto found = std::ranges::find(names, step.name);
    if (found == names.end()) return Fault::none;
    names.erase(found);
    return Fault::refused;
  };
}

struct Fixture {
  void set_up(std::initializer_list<Ask> asks) {
    for (const Ask what : asks) {
      const std::string answer = ask(what);
      REQUIRE_MESSAGE(answer.find(' ') == std::string::npos, answer);
    }
  }

  std::string ask(Ask what) { return desktop.ask(service, what); }
  // The machine as a crash would leave it after each change that the request makes, once it has been answered so.
  std::vector<Machine> cuts_of(Ask what, std::string_view answer) {
    std::vector<Machine> cuts;
    service.after_change = [&](const std::string&) { cuts.push_back(machine); };
    REQUIRE(ask(what) == answer);
    service.after_change = nullptr;
    return cuts;
  }
  std::string send(const tun::TunnelRequest& request) { return kind_of(service.send(request, desktop.client)); }
  bool logged(std::string_view text) const { return service.log.contains(text); }
  void owner_exits() { machine.live_clients.erase(1); }

  Service service;
  Machine& machine = service.machine;
  Desktop desktop{1};
};

TEST_CASE("a request that the state does not allow is refused, and changes nothing") {
  struct Row {
    std::initializer_list<Ask> before;
    std::uint32_t asker;
    Ask what;
    std::string refusal;
  };
  const std::string other_client = "Windows TUN transition принадлежит другому клиенту";
  const std::string outside = "Windows TUN service не разрешает запуск вне активного fail-closed transition";
  const std::string disconnect = "Отключите VPN и снимите блокировку интернета, чтобы удалить службу";
  const Row rows[] = {
      {{plain_start}, 2, plain_start, "Windows TUN service уже обслуживает активный runtime"},
      {{plain_start}, 3, plain_start, other_account},
      {{plain_start}, 1, begin, "Windows TUN service не начинает новую transition при active runtime"},
      {{plain_start}, 3, begin, other_account},
      {{plain_start}, 2, stop, "receipt Windows TUN start не подтверждает terminal runtime"},
      {{plain_start}, 3, stop, other_account},
      {{plain_start}, 1, release, "receipt Windows TUN transition отсутствует"},
      {{plain_start}, 1, uninstall, disconnect},
      {{plain_start}, 3, uninstall, other_account},
      {{}, 1, start, "Windows TUN transition receipt отсутствует"},
      {{}, 1, verify, "receipt Windows TUN transition отсутствует"},
      {{begin}, 1, plain_start, outside},
      {{begin}, 2, start, outside},
      {{begin}, 3, start, other_account},
      {{begin}, 2, begin, "Windows TUN service уже удерживает fail-closed transition"},
      {{begin}, 3, begin, other_account},
      {{begin}, 2, verify, other_client},
      {{begin}, 2, abort, other_client},
      {{begin}, 2, uninstall, disconnect},
      {{begin, start}, 1, begin, "Windows TUN service уже удерживает fail-closed transition"},
      {{begin, start}, 1, verify, "Windows TUN transition ещё не остановил предыдущий или pending runtime"},
      {{begin, start}, 1, stop, "Windows TUN runtime в fail-closed transition требует protected stop"},
      {{begin, start}, 1, abort, "receipt stopped Windows TUN start не подтверждает abort"},
      {{begin, start}, 2, release, "Windows TUN transition не подтверждает exact runtime для release"},
      {{begin, start}, 2, stop_for_transition, other_client},
      {{begin, start, release}, 2, release, "receipt завершения Windows TUN transition не подтверждает exact запрос"},
      {{begin, start, release}, 1, abort, "retained Release receipt потерял Windows TUN baseline"},
      {{begin, start, stop_for_transition}, 2, abort, "receipt protected Stop не подтверждает exact Abort"},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    Fixture it;
    it.set_up(row.before);
    const Machine before = it.machine;
    it.desktop.client = client_number(row.asker);
    CHECK(it.ask(row.what) == row.refusal);
    CHECK(it.machine == before);
  }
}

TEST_CASE_FIXTURE(Fixture, "a run is shown to its own account only, and to an older client too") {
  set_up({plain_start});
  CHECK(send(HelloRequest{2}) == "Windows TUN service protocol is incompatible");
  const auto hello = std::get<HelloResponse>(MUST(service.send(HelloRequest{3}, client_number(2))));
  CHECK((hello.protocol == 3 && hello.active == desktop.run));
  CHECK(Desktop(3).ask(service, Ask::hello) == "no run");
  CHECK(MUST(service.started().tunnel_is_foreign(client_number(3))));
  CHECK(!MUST(service.started().tunnel_is_foreign(client_number(2))));

  ServiceRun run = desktop.run;
  CHECK(send(StopRequest{20, run}) == "Windows TUN service protocol is incompatible");
  run.protocol = 20;
  ++run.core_started_at;
  CHECK(send(StopRequest{20, run}) == "Windows TUN service rejected a stale runtime");
  --run.core_started_at;
  CHECK(send(StopRequest{20, run}) == "stopped");
}

TEST_CASE_FIXTURE(Fixture, "only the very same start, from the same process, is a repeat") {
  set_up({plain_start});
  auto changed = std::get<StartRequest>(desktop.last_request);
  ++changed.config.size;
  CHECK(send(changed) == "Windows TUN service уже обслуживает активный runtime");
  CHECK(!service.send(desktop.last_request, client_number(2)));
  CHECK(desktop.repeat(service) == "started");

  desktop.client.authorization.wintun_sha256.reset();
  CHECK(desktop.repeat(service) == "Windows TUN service не получила подписанный Wintun pin");
}

TEST_CASE("a repeated start that fails while clearing its dead candidate away is finished by the next repeat") {
  for (const std::string step : {"stop the run", "delete filters", "write start-completion.json"}) {
    Fixture it;
    it.set_up({begin, start});
    it.machine.kill_supervisors();
    it.service.fail_once(step);
    CHECK(it.desktop.repeat(it.service) == "cannot " + step);
    CHECK(it.desktop.repeat(it.service) == "start_runtime_stopped");
    CHECK((it.machine.blocked() && it.machine.count(Filter::permit) == 0 && it.machine.stages.empty()));
    CHECK(it.ask(abort) == "transition_aborted");
  }
}

TEST_CASE_FIXTURE(Fixture, "a removal that a fault cut short is finished by its owner only") {
  set_up({begin, start});
  service.fail_once("delete filters");
  REQUIRE(ask(stop_for_transition) == "cannot delete filters");
  const Machine before = machine;
  const ClientContext other = client_number(2);
  CHECK(kind_of(service.send(desktop.last_request, other)) ==
        "receipt завершения Windows TUN transition не подтверждает exact запрос");
  CHECK(kind_of(service.send(AbortTransitionRequest{35, desktop.barrier}, other)) ==
        "receipt protected Stop не подтверждает exact Abort");
  CHECK(machine == before);

  CHECK(ask(abort) == "transition_aborted");
  CHECK((!machine.blocked() && machine.stages.empty()));
}

TEST_CASE("an intent whose withdrawal failed beside the barrier is withdrawn by the exact repeat") {
  struct Row {
    std::initializer_list<Ask> before;
    Ask what;
    std::vector<std::string> faults;
    std::string repeated;
    std::initializer_list<Ask> then;  // the rest of the owner's way out
    bool routes_hold = true;
  };
  const std::vector<std::string> both{"write transition-barrier.json", "remove transition-completion.json"};
  const Row rows[] = {
      {{begin}, abort, both, "transition_aborted", {}},
      {{begin, start}, stop_for_transition, both, "transition_stopped", {abort}},
      {{begin, start}, release, both, "transition_released", {}},
      {{begin, start},
       release,
       {"remove transition-completion.json"},
       "transition_release_retained",
       {stop_for_transition, abort},
       false},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    Fixture it;
    it.set_up(row.before);
    it.machine.routes_hold = row.routes_hold;
    fail_steps(it.service, row.faults);
    REQUIRE(it.ask(row.what).contains("cannot remove transition-completion.json"));
    REQUIRE(it.machine.file(RecordFile::transition_completion));
    CHECK(it.desktop.repeat(it.service) == row.repeated);
    it.set_up(row.then);
    CHECK(!it.machine.blocked());
  }
}

TEST_CASE("an intent beside a barrier file that start-up could not read opens nothing until the file reads") {
  enum class File : char { unreadable_at_start_up, unreadable, damaged, damaged_unswept };
  const std::string no_begin = "receipt завершения Windows TUN transition не позволяет начать новую transition";
  const std::string no_stop = "receipt завершения Windows TUN transition не подтверждает normal stop runtime";
  const std::string& unread = records_unread;
  struct Row {
    std::initializer_list<Ask> before;
    Ask what;
    std::string step;
    File file;
    std::string repeated;                           // the owner's repeat, unless the file is damaged
    std::vector<std::pair<Ask, std::string>> then;  // after it
  };
  // A damaged file names no filter, so once all of ours are swept the intent stands in no one's way. Until then it
  // opens nothing, also where the sweep at start-up failed. A file that could not be read keeps every filter, and no
  // request is served beside it, until the owner's repeat finds that it reads and the recovery runs whole.
  const Row rows[] = {
      {{begin},
       abort,
       "delete filters",
       File::unreadable_at_start_up,
       "transition_aborted",
       {{begin, "transition_begun"}, {abort, "transition_aborted"}, {plain_start, "started"}}},
      {{begin}, abort, "delete filters", File::unreadable, unread, {{begin, unread}, {plain_start, unread}}},
      {{begin},
       abort,
       "delete filters",
       File::damaged,
       "",
       {{begin, "transition_begun"}, {abort, "transition_aborted"}, {plain_start, "started"}}},
      {{begin, start},
       release,
       "probe filters",
       File::unreadable_at_start_up,
       "transition_released",
       {{stop, "stopped"}, {plain_start, "started"}}},
      {{begin, start}, release, "probe filters", File::unreadable, unread, {{stop, unread}, {plain_start, unread}}},
      {{begin, start}, release, "probe filters", File::damaged, "", {{stop, "stopped"}, {plain_start, "started"}}},
      {{begin},
       abort,
       "delete filters",
       File::damaged_unswept,
       "",
       {{begin, no_begin}, {begin, "transition_begun"}, {abort, "transition_aborted"}, {plain_start, "started"}}},
      {{begin, start},
       release,
       "probe filters",
       File::damaged_unswept,
       "",
       {{stop, no_stop}, {stop, "stopped"}, {plain_start, "started"}}},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    Fixture it;
    it.set_up(row.before);
    it.service.fail_once(row.step);
    REQUIRE(it.ask(row.what) == "cannot " + row.step);
    it.service.crash();
    const bool damaged = row.file == File::damaged || row.file == File::damaged_unswept;
    if (damaged) {
      it.machine.file(RecordFile::transition_barrier) = "{}";
      // The sweep fails at start-up, and again at the first request; the store keeps what it holds.
      if (row.file == File::damaged_unswept) {
        it.machine.store_writable = false;
        fail_steps(it.service, {"sweep filters", "sweep filters"});
      }
    } else {
      it.service.fail_once("read transition-barrier.json");
    }
    it.service.started();
    // The client asks again after the pause that its refusal names.
    it.service.clock.advance(1s);
    const Machine before = it.machine;
    if (row.file != File::damaged) REQUIRE(it.machine.blocked());
    if (row.file == File::unreadable) {
      it.service.before_step = [](const Service::Step& step) {
        return step.name == "read transition-barrier.json" ? Fault::refused : Fault::none;
      };
    }
    if (!damaged) CHECK(it.desktop.repeat(it.service) == row.repeated);
    for (const auto& [what, answer] : row.then) CHECK(it.ask(what) == answer);
    REQUIRE(it.service.running());
    if (row.file == File::unreadable) CHECK(it.machine == before);
    if (row.file != File::unreadable) CHECK(!it.machine.blocked());
  }
}

TEST_CASE_FIXTURE(Fixture, "a begin of another account writes no barrier over one that start-up could not read") {
  set_up({begin});
  service.crash();
  SUBCASE("though it reads at the request") {
    fail_steps(service, {"read transition-barrier.json", "read transition-barrier.json"});
  }
  SUBCASE("nor while it does not") {
    fail_steps(service,
               {"read transition-barrier.json", "read transition-barrier.json", "read transition-barrier.json"});
  }
  service.started();
  const Machine before = machine;
  REQUIRE(machine.blocked());
  CHECK(Desktop(3).ask(service, begin) != "transition_begun");
  CHECK(machine == before);
}

// The real check of a pending run looks for PowerShell's file, among other things.
Result<> needs_powershell(const TransitionPendingRun&) {
  TRY(foundation::powershell_path());
  return {};
}

TEST_CASE("a whole barrier file with a pending run keeps its filters and opens nothing while PowerShell is missing") {
  Desktop desktop{1};
  Service service(Machine{}, needs_powershell);
  REQUIRE(desktop.ask(service, begin) == "transition_begun");
  service.machine.config_matches = false;
  REQUIRE(desktop.ask(service, start) == "the configuration differs");
  service.fail_once("delete filters");
  REQUIRE(desktop.ask(service, abort) == "cannot delete filters");
  // As an abort leaves it that was cut off as well as the start before it, whose run it had still to stop.
  auto& file = service.machine.file(RecordFile::transition_barrier);
  auto record = MUST(parse_durable_barrier(*file));
  record.pending_run = {"run-9-" + std::string(32, 'a'), 9, 9, "powershell.exe", "p", "S-1-5-21-1", "c", "l", "s"};
  file = serialize(record);

  const win::Path powershell = MUST(foundation::expected_powershell_path());
  MUST(win::move_file(powershell, powershell + ".away"));
  base::ScopeExit put_back([&] { win::move_file(powershell + ".away", powershell).ignore(); });
  Service without(service.machine, needs_powershell);
  without.started();
  const Machine before = without.machine;
  CHECK(before.blocked());
  CHECK(desktop.ask(without, begin) == records_unread);
  CHECK(without.log.contains(error_of(needs_powershell(*record.pending_run))));
  CHECK(without.machine == before);

  // The cleanup reads the file again for as long as it takes, and the service waits for it; then its owner lifts the
  // block.
  without.pass(tun::idle_limit);
  REQUIRE(without.running());
  MUST(win::move_file(powershell + ".away", powershell));
  put_back.dismiss();
  without.pass(tun::idle_limit);
  CHECK(desktop.ask(without, abort) == "transition_aborted");
  CHECK(!without.machine.blocked());
}

TEST_CASE(
    "a barrier file that a scanner holds at start-up is settled by the cleanup once it reads, and meanwhile the "
    "service does not stop") {
  for (const Ask last : {begin, start}) {
    CAPTURE(last);
    Fixture it;
    it.set_up(last == begin ? std::initializer_list<Ask>{begin} : std::initializer_list<Ask>{begin, start});
    it.service.crash();
    it.owner_exits();
    bool held = true;
    it.service.before_step = [&](const Service::Step& step) {
      return held && step.name == "read transition-barrier.json" ? Fault::refused : Fault::none;
    };
    it.service.started();
    for (int pass = 0; pass < 6; ++pass) CHECK(it.service.pass(tun::idle_limit));
    REQUIRE(it.service.running());
    CHECK(it.machine.blocked());
    CHECK(it.logged("tunnel records recovery stopped, running it again in 30 s: cannot read transition-barrier.json"));

    held = false;
    it.service.pass(30s);
    CHECK((!it.machine.blocked() && it.machine.stages.empty() && it.machine.files == Machine().files));
    it.service.pass(tun::idle_limit);
    CHECK(!it.service.running());
  }
}

TEST_CASE("a runtime marker that a scanner holds at start-up is taken up once it reads, and its live run goes on") {
  for (const int holds : {1, 1000}) {
    CAPTURE(holds);
    Fixture it;
    it.set_up({plain_start});
    it.service.crash();
    int left = holds;
    it.service.before_step = [&](const Service::Step& step) {
      return step.name == "read runtime.json" && left > 0 && left-- > 0 ? Fault::refused : Fault::none;
    };
    it.service.started();
    const Machine before = it.machine;
    if (holds > 1) {
      // Nothing is known of a run meanwhile: no request is served, and the service does not stop.
      CHECK(Desktop(2).ask(it.service, plain_start) == records_unread);
      CHECK(it.ask(uninstall) == records_unread);
      for (int pass = 0; pass < 3; ++pass) CHECK(it.service.pass(tun::idle_limit));
      REQUIRE(it.service.running());
      CHECK(it.machine == before);
      left = 0;
    }
    CHECK(it.service.pass(tun::idle_limit));
    CHECK(it.service.pass(tun::idle_limit));
    REQUIRE(it.service.running());
    CHECK(it.machine.live_cores() == 1);
    CHECK(it.ask(stop) == "stopped");
  }
}

TEST_CASE("a receipt that a scanner holds at start-up is neither written over nor deleted until it reads") {
  struct Row {
    std::initializer_list<Ask> before;  // or a plain start whose core crashed, where empty
    RecordFile file;
    Ask next;  // which would otherwise do away with the receipt
    std::string answer;
  };
  const Row rows[] = {
      {{begin, abort}, RecordFile::transition_completion, begin, "transition_begun"},
      {{begin, start, stop_for_transition}, RecordFile::start_completion, abort, "transition_aborted"},
      {{}, RecordFile::start_completion, plain_start, "started"},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    Fixture it;
    it.set_up(row.before);
    if (row.before.size() == 0) {
      it.machine.core_starts = false;
      REQUIRE(it.ask(plain_start) == "the core has crashed");
      it.machine.core_starts = true;
    }
    it.service.crash();
    const std::string read = fmt::format("read {}", record_file_name(row.file));
    bool held = true;
    it.service.before_step = [&](const Service::Step& step) {
      return held && step.name == read ? Fault::refused : Fault::none;
    };
    it.service.started();
    const Machine before = it.machine;
    CHECK(it.ask(row.next) == records_unread);
    CHECK(it.logged("tunnel records recovery stopped, running it again in 1 s: cannot " + read));
    for (int pass = 0; pass < 3; ++pass) CHECK(it.service.pass(tun::idle_limit));
    REQUIRE(it.service.running());
    CHECK(it.machine == before);

    held = false;
    it.service.pass(30s);
    CHECK(it.desktop.repeat(it.service) == row.answer);
  }
}

TEST_CASE_FIXTURE(Fixture, "an abort of the wrong form is refused before it clears a receipt") {
  set_up({begin, start, stop_for_transition});
  const Machine before = machine;
  TransitionBarrier older = desktop.barrier;
  older.protocol = 34;
  CHECK(send(AbortTransitionRequest{35, older}) == "несовместимая версия Windows TUN transition");
  CHECK(send(AbortTransitionRequest{34, desktop.barrier}) == "несовместимая версия Windows TUN transition");
  CHECK(machine == before);
  CHECK(desktop.repeat(service) == "transition_stopped");
}

TEST_CASE_FIXTURE(Fixture, "a start receipt that start-up could not take on troubles no later barrier") {
  machine.core_starts = false;
  REQUIRE(ask(plain_start) == "the core has crashed");
  machine.core_starts = true;
  service.crash();
  service.fail_once("read start-completion.json");
  service.started();
  service.clock.advance(1s);
  CHECK(ask(begin) == "transition_begun");
  CHECK(logged("tunnel records recovery stopped, running it again in 1 s: cannot read start-completion.json"));
  owner_exits();
  service.pass();
  CHECK((!machine.blocked() && machine.files == Machine().files));
}

TEST_CASE_FIXTURE(Fixture, "a barrier keeps the routes that its first candidate promised") {
  set_up({begin, start, stop_for_transition});
  StartRequest request = start_request(99, desktop.barrier);
  request.route_proof->interface_name = "tun1";
  CHECK(send(request) == "Windows TUN transition не разрешает сменить подтверждённый TUN-профиль");
  CHECK((machine.stages.empty() && machine.blocked()));
}

TEST_CASE_FIXTURE(Fixture, "what an exited client left makes way for another account") {
  SUBCASE("a run") {
    set_up({plain_start});
  }
  SUBCASE("a barrier and its receipt") {
    set_up({begin, start, stop_for_transition});
  }
  owner_exits();
  service.kill_switch_foreign = true;
  CHECK(Desktop(3).ask(service, begin) == other_account);
  service.kill_switch_foreign = false;
  CHECK(Desktop(3).ask(service, begin) == "transition_begun");
  CHECK((machine.stages.empty() && machine.blocked()));
}

TEST_CASE_FIXTURE(Fixture, "with no run on record, a stop removes only a marker of its own run or of none") {
  set_up({begin, start, release});
  service.crash();
  machine.file(RecordFile::transition_completion).reset();
  // Start-up finds the marker damaged, and so no run; it is whole again by the time of the stops.
  const auto marker = std::exchange(machine.file(RecordFile::runtime_marker), "{");
  service.started();
  machine.file(RecordFile::runtime_marker) = marker;
  REQUIRE(ask(hello) == "no run");

  ServiceRun other = desktop.run;
  other.run_id = start_request(99).run_id;
  CHECK(send(StopRequest{35, other}) == "stopped");
  CHECK(machine.file(RecordFile::runtime_marker));

  SUBCASE("damaged") {
    machine.file(RecordFile::runtime_marker) = "{";
  }
  SUBCASE("whole") {}
  CHECK(ask(stop) == "stopped");
  CHECK(!machine.file(RecordFile::runtime_marker));
}

TEST_CASE_FIXTURE(Fixture, "the uninstall waits for the lanes and the firewall sweep, and then stops the service") {
  CHECK(send(SatStatusRequest{35}) == "экспериментальный Windows SAT недоступен в этой сборке");
  service.lanes.kill_switch_armed = service.lanes.net_usage_active = service.sweep_pending = true;
  CHECK(ask(uninstall).starts_with("Отключите VPN"));
  service.lanes.kill_switch_armed = false;
  CHECK(ask(uninstall).starts_with("Игровое ускорение"));
  service.lanes.net_usage_active = false;
  CHECK(ask(uninstall).starts_with("Windows TUN service завершает очистку"));
  service.sweep_pending = false;
  CHECK(ask(uninstall) == "uninstall_prepared");
  CHECK(!service.running());
}

TEST_CASE_FIXTURE(Fixture, "the service stops after thirty idle seconds, and not while it holds anything") {
  set_up({plain_start});
  service.pass(1h);
  REQUIRE(service.running());
  set_up({stop});
  service.pass(29'999ms);
  REQUIRE(service.started().begin_serving());
  service.pass(1ms);
  REQUIRE(service.running());
  service.started().end_serving(false);

  service.lanes.net_usage_active = true;
  service.pass();
  REQUIRE(service.running());
  service.lanes.net_usage_active = false;
  service.pass();
  CHECK(!service.running());
}

TEST_CASE_FIXTURE(Fixture, "a dead run is settled by the service's stop, or on the spot while a lane is busy") {
  set_up({plain_start});
  for (const bool busy : {false, true}) {
    Service copy(machine);
    copy.started();
    copy.machine.kill_supervisors();
    copy.lanes.kill_switch_armed = busy;
    copy.pass();
    CHECK(copy.running() == busy);
    CHECK((copy.machine.stages.empty() && !copy.machine.file(RecordFile::runtime_marker)));
    CHECK(MUST(copy.files.read_start_completion())->outcome == StartOutcome::runtime_stopped);
  }
}

TEST_CASE_FIXTURE(Fixture, "the cleanup thread outlives a stop that is refused") {
  set_up({begin, start, release});
  tun::Runtime& runtime = service.started();
  runtime.request_stop();
  machine.engine_up = false;

  std::stop_source end;
  int wakes = 0;
  int passes = 0;
  service.clock.on_sleep = [&] {
    if (++passes == 1) {
      CHECK(error_of(service.stop()) == engine_stopped);
      CHECK(!runtime.stop_is_due());
    }
    if (passes == 2) machine.kill_supervisors();
    if (passes == 3) end.request_stop();
  };
  runtime.run_orphan_cleanup(end.get_token(), [&] { ++wakes; });
  CHECK(wakes == 2);
  CHECK(service.clock.elapsed() == 3 * 10s);
  CHECK(service.alerts.contains("отказала SCM shutdown без fail-closed blocker: " + engine_stopped));
}

TEST_CASE_FIXTURE(Fixture, "a blocker that can be neither finished nor taken back is finished by the next stop") {
  set_up({begin, start, release});
  service.after_change = [&](const std::string&) { machine.engine_up = false; };
  CHECK(!service.stop());
  REQUIRE((machine.file(RecordFile::transition_barrier) && !machine.blocked()));

  machine.engine_up = true;
  service.after_change = [&](const std::string&) { CHECK((machine.blocked() || machine.live_cores() == 1)); };
  CHECK(error_of(service.stop()) == "");
  CHECK((machine.blocked() && machine.stages.empty()));
}

TEST_CASE_FIXTURE(Fixture, "a released run that start-up could not take on is still stopped behind its blocker") {
  set_up({begin, start, release});
  Machine cut_short;
  service.after_change = [&](const std::string& step) {
    if (step == "install the baseline") cut_short = machine;
  };
  MUST(service.stop());

  Service next(cut_short);
  next.fail_once("read runtime.json");
  CHECK(error_of(next.stop()) == "");
  CHECK((next.machine.blocked() && next.machine.stages.empty()));
}

TEST_CASE_FIXTURE(Fixture, "a released run whose receipt a scanner held at start-up is stopped behind its blocker") {
  set_up({begin, start, release});
  service.crash();
  bool held = true;
  service.before_step = [&](const Service::Step& step) {
    return held && step.name == "read transition-completion.json" ? Fault::refused : Fault::none;
  };
  service.started();
  held = false;
  service.after_change = [&](const std::string&) { CHECK((machine.blocked() || machine.live_cores() == 1)); };
  CHECK(error_of(service.stop()) == "");
  CHECK((machine.blocked() && machine.stages.empty()));
}

TEST_CASE_FIXTURE(Fixture,
                  "a blocker file that reads after its released run's marker is taken on as start-up takes it") {
  set_up({begin, start, release});
  Machine cut_short;
  service.after_change = [&](const std::string&) {
    const auto barrier = machine.file(RecordFile::transition_barrier);
    // Up and active, but not yet bound to the run that it is to block around.
    const bool first = !cut_short.file(RecordFile::transition_barrier);
    if (first && barrier && barrier->contains(R"("kind":"active")") && !barrier->contains("bound_run")) {
      cut_short = machine;
    }
  };
  MUST(service.stop());
  REQUIRE(cut_short.file(RecordFile::transition_barrier));

  Service whole(cut_short);
  whole.started();
  Service held(cut_short);
  bool holding = true;
  held.before_step = [&](const Service::Step& step) {
    return holding && step.name == "read transition-barrier.json" ? Fault::refused : Fault::none;
  };
  held.started();
  holding = false;
  held.pass(30s);
  CHECK(held.machine == whole.machine);
}

TEST_CASE("a stop whose settlement fails once still leaves nothing that nobody lifts") {
  struct Row {
    std::initializer_list<Ask> before;
    std::string step;
  };
  // The owner exits less than a pass before the control manager stops the service, and nobody starts it again.
  const Row rows[] = {
      {{begin}, "probe filters"},
      {{begin}, "delete filters"},
      {{begin}, "write transition-barrier.json"},
      {{begin}, "remove transition-barrier.json"},
      {{begin, start}, "stop the run"},
      {{begin, start}, "probe filters"},
      {{begin, start}, "delete filters"},
      {{begin, start}, "write transition-barrier.json"},
      {{begin, start}, "remove start-completion.json"},
      {{begin, start}, "remove runtime.json"},
      {{begin, start, release}, "stop the run"},
      {{begin, start, release}, "delete filters"},
      {{begin, start, stop_for_transition}, "delete filters"},
      {{plain_start}, "stop the run"},
      {{plain_start}, "write start-completion.json"},
      {{plain_start}, "remove runtime.json"},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    Fixture it;
    it.set_up(row.before);
    it.owner_exits();
    it.service.fail_once(row.step);
    CHECK(error_of(it.service.stop()) == "");
    CHECK(!it.service.running());
    CHECK((it.machine.filters.size() == 1 && !it.machine.file(RecordFile::transition_barrier)));
    CHECK((it.machine.stages.empty() && !it.machine.file(RecordFile::runtime_marker)));
    CHECK(it.service.stop_attempts == 2);
    CHECK(it.logged("service stop settlement failed: cannot " + row.step));
  }
}

TEST_CASE_FIXTURE(Fixture, "a stop gives a step that keeps failing up once its time is over, and leaves it on record") {
  set_up({begin, start});
  owner_exits();
  service.before_step = [](const Service::Step& step) {
    return step.name == "delete filters" ? Fault::refused : Fault::none;
  };
  const auto stopping = service.clock.elapsed();
  CHECK(error_of(service.stop()) == "cannot delete filters");
  const auto took = service.clock.elapsed() - stopping;
  CHECK((took >= tun::stop_retry_limit && took < tun::stop_retry_limit + 2s));
  CHECK(service.stop_attempts > 5);
  CHECK(
      service.alerts.contains("stop gave a step up after 15 s, leaving it on record for the next start: cannot "
                              "delete filters"));
  CHECK((machine.blocked() && machine.file(RecordFile::transition_barrier) && machine.stages.empty()));

  service.before_step = {};
  service.pass();
  CHECK((!machine.blocked() && !machine.file(RecordFile::transition_barrier)));
}

TEST_CASE("a stop keeps to one limit, from its first failure, though it had to finish the recovery first") {
  for (const bool shutting_down : {false, true}) {
    CAPTURE(shutting_down);
    Fixture it;
    it.set_up({begin, start, release});
    it.service.crash();
    int reads = 0;
    it.service.before_step = [&](const Service::Step& step) {
      if (step.name == "read runtime.json") return ++reads <= 11 ? Fault::refused : Fault::none;
      return step.name == "stop the run" && reads > 11 ? Fault::refused : Fault::none;
    };
    it.service.started();
    const auto stopping = it.service.clock.elapsed();
    CHECK(error_of(it.service.stop(shutting_down)) == "cannot stop the run");
    const auto took = it.service.clock.elapsed() - stopping;
    CHECK(took < (shutting_down ? tun::shutdown_retry_limit : tun::stop_retry_limit) + 1s);
    CHECK((it.machine.blocked() && it.machine.file(RecordFile::runtime_marker)));
  }
}

TEST_CASE("a stop's run tries again what holds its stage only within the stop's one limit") {
  for (const bool shutting_down : {false, true}) {
    CAPTURE(shutting_down);
    const base::Duration limit = shutting_down ? tun::shutdown_retry_limit : tun::stop_retry_limit;
    Fixture it;
    it.set_up({begin, start});
    int stops = 0;
    it.service.before_step = [&](const Service::Step& step) {
      return step.name == "stop the run" && ++stops == 1 ? Fault::refused : Fault::none;
    };
    it.service.run_stop_limits.clear();
    const base::Instant stopping = it.service.clock.now();
    MUST(it.service.stop(shutting_down));
    REQUIRE(it.service.run_stop_limits.size() >= 2);
    // Nothing waited before the first try failed, so the stop's limit ends there for every try.
    for (const base::Instant until : it.service.run_stop_limits) CHECK((until - stopping) / 1ms <= limit / 1ms);
  }
}

TEST_CASE_FIXTURE(Fixture, "a stop takes up a barrier file that start-up could not read, and lifts it") {
  set_up({begin});
  service.crash();
  fail_steps(service, {"read transition-barrier.json", "read transition-barrier.json"});
  service.started();
  REQUIRE(machine.blocked());
  owner_exits();
  CHECK(error_of(service.stop()) == "");
  CHECK((!machine.blocked() && !machine.file(RecordFile::transition_barrier)));
}

TEST_CASE_FIXTURE(Fixture, "a stop keeps the baseline of a live owner whose start receipt does not read") {
  set_up({begin, start});
  service.crash();
  service.before_step = [](const Service::Step& step) {
    return step.name == "read start-completion.json" ? Fault::refused : Fault::none;
  };
  service.started();
  const auto receipt = machine.file(RecordFile::start_completion);
  const std::string held = std::string(unfinished) + ": cannot read start-completion.json";
  CHECK(error_of(service.stop()) == held);
  CHECK(service.running());
  CHECK(logged("отказала SCM shutdown до восстановления своих записей: " + held));
  CHECK((machine.blocked() && machine.file(RecordFile::transition_barrier)));
  CHECK(machine.file(RecordFile::start_completion) == receipt);
}

// Fails the reads of `file` for as long as `left` counts.
void hold(Service& service, RecordFile file, int& left) {
  service.before_step = [&left, read = fmt::format("read {}", record_file_name(file))](const Service::Step& step) {
    return step.name == read && left-- > 0 ? Fault::refused : Fault::none;
  };
}

TEST_CASE("a stop under a released run finishes the recovery before it arms, or is refused and leaves all as it is") {
  for (const RecordFile held : {RecordFile::transition_completion, RecordFile::runtime_marker}) {
    for (const auto& [holds, shutting_down] : {std::pair{2, false}, {2, true}, {1000, false}, {1000, true}}) {
      CAPTURE(held);
      CAPTURE(holds);
      CAPTURE(shutting_down);
      Fixture it;
      it.set_up({begin, start, release});
      it.service.lanes.kill_switch_armed = true;
      it.service.crash();
      int left = holds;
      hold(it.service, held, left);
      it.service.started();
      const Machine before = it.machine;
      it.service.after_change = [&](const std::string&) {
        CHECK((it.machine.blocked() || it.machine.live_cores() == 1));
      };
      const std::string stopped = error_of(it.service.stop(shutting_down));
      if (holds == 2) {
        CHECK(stopped == "");
        CHECK((it.machine.blocked() && it.machine.stages.empty()));
        continue;
      }
      const std::string cause = fmt::format("{}: cannot read {}", unfinished, record_file_name(held));
      CHECK(stopped == cause);
      CHECK(it.machine == before);
      if (!shutting_down) {
        REQUIRE(it.service.running());
        CHECK(it.service.lanes.kill_switch_armed);
        CHECK(it.logged("отказала SCM shutdown до восстановления своих записей: " + cause));
        continue;
      }
      // Nothing refuses a shutdown: the next start, once the file reads, finds all as the crash left it.
      CHECK(!it.service.running());
      left = 0;
      CHECK(error_of(it.service.stop()) == "");
      CHECK((it.machine.blocked() && it.machine.stages.empty()));
    }
  }
}

TEST_CASE("a start cut short anywhere ends the same where its barrier file reads only after start-up") {
  Fixture it;
  it.set_up({begin});
  const std::vector<Machine> cuts = it.cuts_of(start, "started");
  REQUIRE(cuts.size() == 13);
  for (const Machine& cut : cuts) {
    CAPTURE(&cut - cuts.data());
    Service whole(cut);
    whole.started();
    Service held(cut);
    int left = 1;
    hold(held, RecordFile::transition_barrier, left);
    held.started();
    held.pass(1s);
    whole.pass(1s);
    CHECK(held.machine == whole.machine);
    Desktop owner = it.desktop;
    const std::string answer = owner.repeat(held);
    CHECK((answer == "started" || answer == "start_runtime_stopped"));
    CHECK(Desktop(it.desktop).repeat(whole) == answer);
  }
}

TEST_CASE("a step of the recovery that fails after its record has read is tried again as that step") {
  SUBCASE("the commit of a release that a crash cut short, before a stop") {
    Fixture it;
    it.set_up({begin, start});
    const std::vector<Machine> cuts = it.cuts_of(release, "transition_released");
    for (const Machine& cut : cuts) {
      CAPTURE(&cut - cuts.data());
      Service next(cut);
      next.fail_once("write transition-completion.json");
      next.started();
      // The run is stopped behind a barrier, whether the release had been carried out or not.
      next.after_change = [&](const std::string& step) { CHECK((step != "stop the run" || next.machine.blocked())); };
      CHECK(error_of(next.stop()) == "");
      CHECK(next.machine.stages.empty());
    }
  }
  SUBCASE("the same commit failing for good: the stop is refused, and says which step held it") {
    Fixture it;
    it.set_up({begin, start});
    const std::vector<Machine> cuts = it.cuts_of(release, "transition_released");
    const std::string write = "cannot write transition-completion.json";
    int held = 0;
    for (const Machine& cut : cuts) {
      CAPTURE(&cut - cuts.data());
      Fixture next;
      next.machine = cut;
      next.service.before_step = [](const Service::Step& step) {
        return step.name == "write transition-completion.json" ? Fault::refused : Fault::none;
      };
      next.service.started();
      if (!next.logged("tunnel records recovery stopped, running it again in 1 s: " + write)) continue;
      ++held;
      CHECK(error_of(next.service.stop()) == fmt::format("{}: {}", unfinished, write));
      CHECK(
          next.logged(fmt::format("отказала SCM shutdown до восстановления своих записей: {}: {}", unfinished, write)));
      CHECK(!next.logged("not read"));
    }
    CHECK(held > 0);
  }
  SUBCASE("a run that cannot be probed counts as alive, and its owner can stop it; one refused is not taken on") {
    for (const Fault fault : {Fault::refused, Fault::untrusted}) {
      CAPTURE(fault);
      Fixture it;
      it.set_up({plain_start});
      it.service.crash();
      it.service.before_step = [fault](const Service::Step& step) {
        return step.name == "probe the run" ? fault : Fault::none;
      };
      if (fault == Fault::refused) {
        CHECK(it.ask(hello) == "hello");
        CHECK(it.ask(stop) == "stopped");
        CHECK(it.machine.stages.empty());
      } else {
        CHECK(it.ask(hello) == "no run");
        CHECK(it.logged("runtime recovery failed at startup"));
        CHECK(!MUST(it.service.started().tunnel_is_foreign(client_number(3))));
      }
      it.service.pass(tun::idle_limit);
      CHECK(!it.service.running());
    }
  }
}

TEST_CASE("until the records have read, nothing that asks whose tunnel it is gets an answer") {
  for (const Ask last : {plain_start, begin}) {
    CAPTURE(last);
    Fixture it;
    it.set_up({last});
    it.service.crash();
    int left = 1000;
    hold(it.service, last == begin ? RecordFile::transition_barrier : RecordFile::runtime_marker, left);
    tun::Runtime& runtime = it.service.started();
    CHECK(error_of(runtime.tunnel_is_foreign(client_number(3))) == records_unread);
    CHECK(error_of(runtime.tunnel_is_foreign(it.desktop.client)) == records_unread);
    CHECK(it.ask(hello) == records_unread);
    CHECK(error_of(runtime.run_owned_by(it.desktop.client)) == records_unread);

    left = 0;
    it.service.clock.advance(1s);
    CHECK(MUST(runtime.run_owned_by(it.desktop.client)).has_value() == (last == plain_start));
    CHECK(it.ask(hello) == (last == begin ? "no run" : "hello"));
    CHECK(MUST(runtime.tunnel_is_foreign(client_number(3))));
    CHECK(!MUST(runtime.tunnel_is_foreign(it.desktop.client)));
  }
}

TEST_CASE_FIXTURE(Fixture, "a start answers from the receipt that start-up recovered, and reads none of its own") {
  service.started();
  int reads = 0;
  service.before_step = [&](const Service::Step& step) {
    if (step.name != "read start-completion.json") return Fault::none;
    ++reads;
    return Fault::refused;
  };
  CHECK(ask(plain_start) == "started");
  CHECK(desktop.repeat(service) == "started");
  CHECK(reads == 0);
}

TEST_CASE_FIXTURE(Fixture, "a receipt that start-up could not settle answers its start's repeat alone") {
  set_up({plain_start});
  service.crash();
  // A receipt that says its run stopped, beside that run alive: start-up cannot settle it.
  auto& receipt = machine.file(RecordFile::start_completion);
  REQUIRE(receipt);
  const auto run = receipt->find(",\"run\":{");
  const auto outcome = receipt->find(",\"outcome\"");
  REQUIRE((run != std::string::npos && outcome != std::string::npos));
  receipt->replace(run, receipt->size() - run, ",\"outcome\":\"runtime_stopped\"}");
  service.started();
  REQUIRE(ask(hello) == "hello");
  CHECK(logged("stopped receipt Windows TUN start имеет живой exact runtime"));
  // Its start does not run a second time, and nothing else judges by it: the owner can still stop the run.
  CHECK(desktop.repeat(service) != "started");
  CHECK(ask(stop) == "stopped");
  CHECK(machine.live_cores() == 0);
}

TEST_CASE("requests wait out the pause before the recovery runs again, and each run logs one line") {
  Fixture it;
  it.set_up({plain_start});
  it.service.crash();
  int reads = 0;
  it.service.before_step = [&](const Service::Step& step) {
    if (step.name != "read runtime.json") return Fault::none;
    ++reads;
    return Fault::refused;
  };
  tun::Runtime& runtime = it.service.started();
  const auto runs_logged = [&] {
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = it.service.log.find("tunnel records recovery stopped", at)) != std::string::npos;
         ++at) {
      ++lines;
    }
    return lines;
  };
  // The pauses after the first failures: 1 s, then 2 s.
  for (const auto& [wait, runs] : {std::pair<base::Duration, int>{0s, 1}, {999ms, 1}, {1ms, 2}, {1s, 2}, {1s, 3}}) {
    CAPTURE(runs);
    it.service.clock.advance(wait);
    for (int poll = 0; poll < 3; ++poll) {
      CHECK(it.ask(hello) == records_unread);
      CHECK(error_of(runtime.tunnel_is_foreign(it.desktop.client)) == records_unread);
    }
    CHECK(reads == runs);
    CHECK(runs_logged() == std::size_t(runs));
  }
}

TEST_CASE("a request that finds the recovery due while the cleanup pass runs it does not run it again at once") {
  Fixture it;
  it.set_up({plain_start});
  it.service.crash();
  const auto pass_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable looked;
  bool request_looked = false;
  // The request's first look at the clock is its test whether the recovery is due.
  it.service.clock.on_now = [&] {
    if (std::this_thread::get_id() == pass_thread) return;
    const std::scoped_lock lock(mutex);
    request_looked = true;
    looked.notify_all();
  };
  int runs = 0;
  std::string answer;
  std::jthread request;
  it.service.before_step = [&](const Service::Step& step) {
    if (step.name != "read runtime.json") return Fault::none;
    if (++runs == 2) {
      request = std::jthread([&] { answer = it.ask(hello); });
      std::unique_lock lock(mutex);
      looked.wait(lock, [&] { return request_looked; });
    }
    return Fault::refused;
  };
  it.service.started();
  it.service.pass(1s);
  request.join();
  CHECK(answer == records_unread);
  CHECK(runs == 2);
  CHECK(!it.logged("running it again in 4 s"));
}

TEST_CASE_FIXTURE(Fixture, "a request and the orphan cleanup keep out of each other's way") {
  set_up({begin, start});
  owner_exits();
  REQUIRE(service.started().begin_serving());
  service.pass();
  CHECK(machine.blocked());
  service.started().end_serving(true);

  int asked = 0;
  service.after_change = [&](const std::string&) {
    CHECK(Desktop(2).ask(service, hello) == "hello");
    CHECK(Desktop(2).ask(service, begin) ==
          "Windows TUN transition выполняет аварийную очистку завершившегося владельца");
    ++asked;
  };
  service.sweep_pending = true;
  service.pass();
  CHECK((asked != 0 && !machine.blocked() && logged("запускается BoundRuntime cleanup")));
  CHECK(service.running());
}

TEST_CASE_FIXTURE(Fixture, "without an engine, the third failed pass purges an orphan's filters from the store") {
  set_up({begin, start});
  owner_exits();
  machine.engine_up = false;
  service.pass();
  service.pass();
  CHECK(machine.blocked());
  SUBCASE("at once") {}
  SUBCASE("but keeps the records for as long as a filter stays") {
    machine.store_writable = false;
    service.pass();
    CHECK(logged("BFE persistent store purge failed: scanned=0"));
    CHECK(machine.files != Machine().files);
    machine.store_writable = true;
  }
  service.pass();
  CHECK(logged("WFP API unavailable, purged the dead owner's filters"));
  CHECK(logged("deleted_named=10"));
  CHECK(machine.filters.size() == 1);
  CHECK(machine.files == Machine().files);
}

// The engine's service may be stopped for good, so its failure is no reason to read the records again.
TEST_CASE_FIXTURE(Fixture, "a start-up beside a stopped engine finishes its recovery, and meets the engine's state") {
  set_up({begin, start});
  service.crash();
  machine.engine_up = false;
  SUBCASE("a dead owner's filters are purged from the store, and the service stops") {
    owner_exits();
    CHECK(Desktop(2).ask(service, hello) == "no run");
    CHECK(logged("(keeping service restartable): " + engine_stopped));
    CHECK(!logged("tunnel records recovery stopped"));
    for (int pass = 0; pass < 3; ++pass) service.pass(10s);
    CHECK(logged("WFP API unavailable, purged the dead owner's filters"));
    CHECK((machine.filters.size() == 1 && machine.files == Machine().files));
    CHECK(error_of(service.stop()) == "");
  }
  SUBCASE("a stop before the cleanup's passes purges the store as they would, since nothing starts the service again") {
    owner_exits();
    CHECK(error_of(service.stop()) == engine_stopped);
    CHECK(service.stop_attempts == 1);  // a stopped engine is an answer, not a fault that passes while Windows waits
    CHECK(logged("WFP API unavailable, purged the dead owner's filters"));
    CHECK((machine.filters.size() == 1 && machine.files == Machine().files && machine.stages.empty()));
  }
  SUBCASE("a live owner's barrier stays on record, and its owner hears the engine's words") {
    CHECK(ask(hello) == "hello");
    CHECK(ask(release) == engine_stopped);
    for (int pass = 0; pass < 3; ++pass) service.pass(10s);
    CHECK((machine.blocked() && machine.file(RecordFile::transition_barrier)));
    CHECK(error_of(service.stop(true)) == engine_stopped);
    CHECK(service.stop_attempts == 1);
    CHECK((machine.blocked() && machine.file(RecordFile::transition_barrier)));
  }
  CHECK(!service.running());
}

TEST_CASE_FIXTURE(Fixture, "without an engine, an orphan's run is stopped even in the middle of a permit's removal") {
  set_up({begin, start});
  service.fail_once("stop the run");
  REQUIRE(ask(stop_for_transition) == "cannot stop the run");
  owner_exits();
  machine.engine_up = false;
  for (int pass = 0; pass < 3; ++pass) service.pass();
  CHECK((machine.stages.empty() && !machine.blocked()));
}

TEST_CASE_FIXTURE(Fixture, "filters that someone else has changed are not ours to delete") {
  set_up({begin, start});
  const auto last = std::prev(machine.filters.end());
  SUBCASE("taken over") {
    last->second = Filter::foreign;
  }
  SUBCASE("partly deleted") {
    machine.filters.erase(last);
  }
  const auto before = machine.filters;
  CHECK(ask(release) == "a filter is missing");
  owner_exits();
  for (int pass = 0; pass < 4; ++pass) service.pass();
  CHECK(logged("orphan cleanup failed: WFP transition removal не имеет точного committed состояния"));
  CHECK(machine.filters == before);
}

TEST_CASE_FIXTURE(Fixture, "a new generation mends a baseline that has lost a filter") {
  set_up({begin});
  machine.filters.erase(std::prev(machine.filters.end()));
  CHECK(desktop.repeat(service) == "a filter is missing");
  CHECK(ask(begin) == "transition_begun");
  CHECK(machine.blocked());
}

TEST_CASE_FIXTURE(Fixture, "an unreadable barrier file costs its filters, and its receipts trouble no later barrier") {
  set_up({begin, start, stop_for_transition});
  service.crash();
  machine.file(RecordFile::transition_barrier).reset();
  SUBCASE("with an engine") {
    Service damaged(machine);
    damaged.machine.file(RecordFile::transition_barrier) = "{}";
    damaged.started();
    CHECK(damaged.log.contains("(keeping service restartable): receipt Windows TUN transition повреждён"));
    CHECK(damaged.log.contains("swept 8 orphaned WFP transition filters"));
    CHECK(damaged.machine.file(RecordFile::transition_barrier) == "{}");
  }
  SUBCASE("without one") {
    service.fail_once("sweep filters");
    service.started();
    CHECK(logged("startup sweep: purged 8 orphaned Quenderwick filters"));
  }

  set_up({begin});
  CHECK(logged("committed receipt завершения Windows TUN transition не имеет exact состояния"));
  owner_exits();
  service.pass();
  CHECK(!machine.blocked());
}

TEST_CASE_FIXTURE(Fixture, "a receipt that contradicts an orphan is never deleted") {
  set_up({begin, start});
  auto receipt = *MUST(service.files.read_start_completion());
  std::string complaint;
  SUBCASE("of another barrier") {
    ++receipt.transition->owner_generation;
    complaint = "receipt Windows TUN start не совпадает с orphan transition";
  }
  SUBCASE("stopped, though its run is bound") {
    receipt.run.reset();
    receipt.outcome = StartOutcome::runtime_stopped;
    complaint = "receipt Windows TUN start противоречит orphan transition";
  }
  MUST(service.files.write(receipt));
  owner_exits();
  const Machine before = machine;
  service.pass();
  CHECK(logged(complaint));
  CHECK(machine == before);
}

}  // namespace
}  // namespace sim
