#include <atomic>
#include <thread>
#include <utility>

#include "common/base/scope_exit.hpp"
#include "common/json/codec.hpp"
#include "common/win/tree_below.hpp"
#include "service/foundation/script.hpp"
#include "service/supervisor/powershell.hpp"
#include "service/supervisor/stale_stages.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/idle_process.hpp"
#include "tests/unit/service/supervisor/fixture.hpp"

namespace {

protocol::TransitionPendingRun pending_run(const Stage& stage, std::uint32_t pid, std::uint64_t started_at) {
  const std::string powershell = MUST(foundation::powershell_path()).text();
  return {stage.run_id(),
          pid,
          started_at,
          "powershell.exe",
          powershell,
          std::string(owner),
          stage.folder.text(),
          stage.liveness().text(),
          stage.core_log().text()};
}

// Has the image of a supervisor, and hangs before it does anything.
win::Child start_idle_powershell() {
  set_fault("bootstrap", "hang");
  const Path program = MUST(foundation::powershell_path());
  return MUST(win::spawn(
      MUST(foundation::powershell_command(program, {"-ExecutionPolicy", "Bypass"}, "$supervisorSource = "))));
}

// A stage as a supervisor would have left it, with a process of the test's choice on record.
struct LeftStage : Desktop {
  void record(std::uint64_t started_at) {
    pending = pending_run(stage, process.pid(), started_at);
    put_file(stage.identity(), json::to_text(pending));
    for (const Path& file : {stage.liveness(), stage.core_log(), stage.cleanup_error()}) put_file(file, "");
  }

  std::string refusal(std::string_view detail) const {
    return fmt::format("не удалось безопасно остановить Windows TUN supervisor {}: {}", process.pid(), detail);
  }

  const Stage stage{root / owner / ("run-1-" + std::string(32, 'a'))};
  const IdleProcess process{start_idle_powershell()};
  protocol::TransitionPendingRun pending;
  FakeClock clock;
};

// What the stage's "cleanup-error.log" says, read as the service reads it.
std::optional<std::string> cleanup_note(const Stage& stage) {
  return read_cleanup_error(MUST(win::HeldFolder::open(stage.folder)));
}

win::Handle hold(const Path& file) {
  return MUST(win::open_file(file, {.share = 0}));
}

// As a process whose current folder it is holds it: it cannot be deleted, and its entries can.
win::Handle hold_folder(const Path& folder, DWORD share) {
  return MUST(win::open_file(folder, {.access = FILE_TRAVERSE, .share = share, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
}

}  // namespace

TEST_CASE_FIXTURE(Desktop, "a supervisor that ignores the stop is killed, and its core with it") {
  const protocol::ServiceRun started = run(request());
  set_fault("supervisor", "ignore-stop");
  FakeClock clock;
  MUST(stop_tun_core(started, clock));
  CHECK(clock.elapsed() >= 8s);
  CHECK(calls("core-shutdown").empty());
  check_nothing_left();
}

TEST_CASE_FIXTURE(Desktop, "a run that has no core yet is stopped") {
  const SupervisorLaunch launched = MUST(launch(request()));
  const RecordedProcess& recorded = launched.probe.supervisor;
  SUBCASE("by its launch") {
    MUST(stop_staged_runtime(launched));
  }
  SUBCASE("by its record") {
    MUST(stop_pending_runtime(pending_run(launched.stage, recorded.pid, recorded.started_at)));
  }
  check_nothing_left();
  CHECK_FALSE(calls("sweep").empty());
}

TEST_CASE_FIXTURE(LeftStage, "a process that has only the recorded ID is not ours, and is never killed") {
  record(process.creation_time() - 1);
  CHECK_FALSE(MUST(runtime_process_alive({process.pid(), pending.supervisor_started_at, "powershell.exe"})));
  CHECK_FALSE(MUST(runtime_process_alive({process.pid(), process.creation_time(), "xray.exe"})));
  SUBCASE("while something holds the lock") {
    const win::Handle lock = hold(stage.liveness());
    CHECK(error_of(stop_pending_runtime(pending, clock)) == refusal("supervisor identity mismatch"));
    CHECK(exists(stage.identity()));
  }
  SUBCASE("with a whole proof") {
    MUST(stop_pending_runtime(pending, clock));
    CHECK_FALSE(exists(stage.folder));
  }
  SUBCASE("with a damaged one") {
    put_file(stage.identity(), "{\"supervisor_pid\"");
    MUST(stop_pending_runtime(pending, clock));
    CHECK_FALSE(exists(stage.folder));
  }
  CHECK(process.runs());
}

TEST_CASE_FIXTURE(LeftStage, "a living supervisor is not stopped without its proof") {
  record(process.creation_time());
  put_file(stage.identity(), "[]");
  CHECK(error_of(stop_pending_runtime(pending, clock)) == "неполный Windows TUN proof принадлежит активному runtime");
  MUST(win::remove_at(stage.folder));
  CHECK(error_of(stop_pending_runtime(pending, clock)) ==
        "pending Windows TUN supervisor активен без защищённого stage proof");
  CHECK(calls("stop").empty());
  CHECK(process.runs());
}

TEST_CASE_FIXTURE(LeftStage, "a stop that meets a supervisor removing its own stage lets it finish") {
  record(process.creation_time());
  MUST(win::delete_file(stage.identity()));
  clock.on_sleep = [&] {
    win::remove_at(stage.folder).ignore();
    process.end();
  };
  MUST(stop_pending_runtime(pending, clock));
}

TEST_CASE_FIXTURE(LeftStage, "an identity too large to read is no damaged proof, and the script refuses it") {
  record(process.creation_time());
  std::string identity = json::to_text(pending);
  identity.resize(65'537, ' ');
  put_file(stage.identity(), identity);
  CHECK(error_of(stop_pending_runtime(pending, clock)) == refusal("Windows TUN identity is too large"));
  CHECK(process.runs());
}

TEST_CASE_FIXTURE(LeftStage, "a stop script that hangs is ended at its time limit, and the stage stays") {
  record(1);
  set_fault("stop", "hang");
  Result<> stopped;
  std::atomic<bool> done = false;
  std::jthread stopping([&] {
    stopped = stop_tun_runtime_verified(MUST(runtime_probe_from_pending(pending)), owner, clock);
    done = true;
  });
  const base::ScopeExit release([] { set_fault("stop", ""); });  // so that a failing check cannot hang the join
  REQUIRE(eventually([] { return !calls("stop").empty(); }));
  REQUIRE(eventually([&] {
    clock.advance(120s);
    return done.load();
  }));
  CHECK(error_of(stopped) == fmt::format("не удалось безопасно остановить Windows TUN supervisor {}", process.pid()));
  CHECK(MUST(win::read_file((foundation::desktop_app_data_dir() / "logs") / "windows-tun.log"))
            .ends_with("stop: the script was killed at its time limit\n"));
  const auto script = calls("stop").back()["pid"].as_u64();
  CHECK(std::ranges::none_of(MUST(win::list_processes()), [&](const auto& entry) { return entry.pid == script; }));
  CHECK(exists(stage.identity()));
}

TEST_CASE_FIXTURE(LeftStage, "a stop whose script hangs at both of its tries keeps to one limit") {
  record(1);
  const Path log_file = (foundation::desktop_app_data_dir() / "logs") / "windows-tun.log";
  const std::size_t logged_before = win::read_file(log_file).value_or("").size();
  set_fault("stop", "hang");
  Result<> stopped;
  std::atomic<bool> done = false;
  std::jthread stopping([&] {
    stopped = stop_pending_runtime(pending, clock);
    done = true;
  });
  const base::ScopeExit release([] { set_fault("stop", ""); });  // so that a failing check cannot hang the join
  REQUIRE(eventually([] { return !calls("stop").empty(); }));
  clock.advance(120s);
  // The second try has no time left, so its script is ended without the clock moving on.
  REQUIRE(eventually([&] { return done.load(); }));
  CHECK(error_of(stopped) == fmt::format("не удалось безопасно остановить Windows TUN supervisor {}", process.pid()));
  const std::string log = MUST(win::read_file(log_file)).substr(logged_before);
  const std::string_view killed = "stop: the script was killed at its time limit\n";
  std::size_t kills = 0;
  for (auto at = log.find(killed); at != std::string::npos; at = log.find(killed, at + 1)) ++kills;
  CHECK(kills == 2);
}

TEST_CASE_FIXTURE(LeftStage, "whatever the run kept in its stage goes with the stop, at any depth") {
  record(1);
  const Path deep = stage.folder / "tor" / std::string(120, 'n') / std::string(120, 'm');
  SetFileAttributesW(put_file(deep / "locked", "x").c_str(), FILE_ATTRIBUTE_READONLY);
  put_file(stage.folder / R"(rules\a.srs)", "");
  MUST(stop_pending_runtime(pending, clock));
  CHECK_FALSE(exists(stage.folder));
}

// The runner has put in C:\holds-twins two pairs of files whose names differ in letter case alone, as a folder that
// tells letter case apart can hold them.
TEST_CASE_FIXTURE(LeftStage, "each spelling of the files that a stop keeps for last goes, where a folder holds two") {
  MUST(win::create_directories(stage.owner_root()));
  REQUIRE(MoveFileW(L"C:\\holds-twins", stage.folder.c_str()));
  record(1);
  MUST(stop_pending_runtime(pending, clock));
  CHECK_FALSE(exists(stage.folder));
}

TEST_CASE_FIXTURE(LeftStage, "a stage of many held entries keeps its stop within the stop's one limit") {
  record(1);
  std::vector<win::Handle> busy;
  for (int made = 0; made < 45; ++made) busy.push_back(hold(put_file(stage.folder / fmt::format("busy-{}", made), "")));
  const RuntimeProbe probe = MUST(runtime_probe_from_pending(pending));
  SUBCASE("its own") {
    MUST(stop_tun_runtime_verified(probe, owner, clock));
    CHECK(clock.elapsed() <= 120s);
  }
  SUBCASE("a service stop's, which ends sooner") {
    MUST(stop_tun_runtime_verified(probe, owner, clock, clock.now() + 1s));
    CHECK(clock.elapsed() <= 1s);
  }
  CHECK(cleanup_note(stage).value_or("").starts_with("retained after stop: busy-"));
}

TEST_CASE_FIXTURE(LeftStage, "a candidate's stage that a held file kept goes at the next try of its stop") {
  record(1);
  win::Handle busy = hold(put_file(stage.folder / "tor" / "state", ""));
  CHECK(error_of(stop_pending_runtime(pending, clock)) ==
        "pending Windows TUN runtime сохранил protected stage после stop");
  CHECK(cleanup_note(stage) == "retained after stop: tor");
  busy.reset();
  MUST(stop_pending_runtime(pending, clock));
  CHECK_FALSE(exists(stage.folder));
}

TEST_CASE_FIXTURE(LeftStage, "a stage that a stop had to leave is removed at the next start, unless it is locked") {
  record(1);
  win::Handle busy = hold(stage.core_log());
  MUST(stop_tun_runtime_verified(MUST(runtime_probe_from_pending(pending)), owner, clock));
  CHECK(clock.elapsed() >= 3s);  // the held log was tried again until the removal's patience ran out
  CHECK(MUST(win::read_file((foundation::desktop_app_data_dir() / "logs") / "windows-tun.log"))
            .ends_with(fmt::format("{} retained after a clean stop: retained after stop: core.log\n", stage.folder)));

  const Path ingress = put_file(root / ".ingress-0123" / "xray.exe", "").parent();
  const Path strangers[] = {put_file(root / "other" / "run-1" / "cleanup-error.log", "retained after stop: a"),
                            put_file(root / owner / "run-2" / "cleanup-error.log", "Windows TUN identity mismatch")};
  busy = hold(put_file(stage.liveness(), ""));
  sweep_stale_stages();
  CHECK(exists(stage.identity()));
  CHECK_FALSE(exists(ingress));
  busy.reset();
  sweep_stale_stages();
  CHECK_FALSE(exists(stage.folder));
  for (const Path& file : strangers) CHECK(exists(file));
}

TEST_CASE_FIXTURE(LeftStage, "a stage folder that a stop could not delete says so, and goes at the next start") {
  record(1);
  win::Handle busy = hold_folder(stage.folder, FILE_SHARE_READ | FILE_SHARE_WRITE);
  MUST(stop_tun_runtime_verified(MUST(runtime_probe_from_pending(pending)), owner, clock));
  CHECK(cleanup_note(stage) == "retained after stop: stageDir");
  busy.reset();
  sweep_stale_stages();
  CHECK_FALSE(exists(stage.folder));
}

TEST_CASE_FIXTURE(LeftStage, "a stop whose stage cannot be held fails, and the next removes it") {
  record(1);
  win::Handle busy = hold_folder(stage.folder, 0);
  const auto probe = MUST(runtime_probe_from_pending(pending));
  CHECK(error_of(stop_tun_runtime_verified(probe, owner, clock))
            .starts_with(fmt::format("не удалось открыть Windows TUN runtime {}: ", stage.folder)));
  CHECK(exists(stage.identity()));
  busy.reset();
  MUST(stop_tun_runtime_verified(probe, owner, clock));
  CHECK_FALSE(exists(stage.folder));
}

TEST_CASE_FIXTURE(LeftStage, "a stop that cannot note what stayed of its stage fails, and keeps the run's proof") {
  record(1);
  const win::Handle busy = hold(stage.core_log());
  set_fault("stop", "note-as-folder");
  CHECK(error_of(stop_tun_runtime_verified(MUST(runtime_probe_from_pending(pending)), owner, clock))
            .starts_with(fmt::format("не удалось удалить Windows TUN runtime {}: ", stage.folder)));
  CHECK(exists(stage.identity()));
}

TEST_CASE_FIXTURE(LeftStage, "the stage that a stop proves is the one that it removes") {
  record(1);
  set_fault("stop", "swap-stage");
  MUST(stop_tun_runtime_verified(MUST(runtime_probe_from_pending(pending)), owner, clock));
  CHECK_FALSE(exists(stage.folder + ".moved"));
  CHECK_FALSE(exists(stage.folder));
}

TEST_CASE_FIXTURE(Desktop, "a run that names a folder outside the runtime root has nothing written there") {
  const Path control = put_file(app / ("run-1-" + std::string(32, 'a')) / "control.txt", "someone's own");
  const protocol::ServiceRun forged{protocol::current_protocol,
                                    control.parent().name(),
                                    1,
                                    1,
                                    "powershell.exe",
                                    "x",
                                    std::string(owner),
                                    control.parent().text(),
                                    "x",
                                    "x",
                                    1,
                                    1,
                                    "xray.exe"};
  CHECK(error_of(stop_tun_core(forged)) == "Windows TUN marker указывает за пределы защищённого runtime");
  CHECK(MUST(win::read_file(control)) == "someone's own");
}

TEST_CASE_FIXTURE(Desktop, "requests during a firewall sweep share one more, which spares a living stage") {
  const Path rules = standin::control_dir() / "firewall";
  const win::Handle lock = hold(put_file(root / owner / "run-1" / "liveness.lock", ""));
  put_file(rules / "living", (root / owner / "run-1" / "xray.exe").text());
  put_file(rules / "retired", (root / owner / "run-2" / "xray.exe").text());

  set_fault("sweep", "hang");
  request_firewall_sweep();
  REQUIRE(eventually([] { return calls("sweep").size() == 1; }));
  for (int i = 0; i < 10; ++i) request_firewall_sweep();
  CHECK(firewall_sweep_pending());
  set_fault("sweep", "");
  REQUIRE(eventually([] { return !firewall_sweep_pending(); }));
  CHECK(calls("sweep").size() == 2);
  CHECK((exists(rules / "living") && !exists(rules / "retired")));

  MUST(sweep_runtime_firewall_rules(root, SweepScope::all, 120s));
  CHECK(count_entries(rules) == 0);
}

TEST_CASE_FIXTURE(Desktop, "a firewall sweep that fails or hangs says so") {
  set_fault("sweep", "fail");
  CHECK(error_of(sweep_runtime_firewall_rules(root, SweepScope::all, 120s)) ==
        "не удалось удалить правила Windows Firewall для Quenderwick runtime: the sweep script was told to fail");
  set_fault("sweep", "hang");
  FakeClock clock;
  // The first look takes the limit, whether or not the script has begun by then; each later one, once the script hangs,
  // finds another second gone after a slice of the wait.
  clock.on_now = [&, before = calls("sweep").size(), first_look = true]() mutable {
    if (!std::exchange(first_look, false) && calls("sweep").size() > before) clock.advance(1s);
  };
  CHECK(error_of(sweep_runtime_firewall_rules(root, SweepScope::all, 1s, clock)) ==
        "очистка Windows Firewall не завершилась за 1 секунд");
  CHECK(clock.elapsed() == 1s);
  check_nothing_left();
}

// A killed supervisor leaves its rule in the ActiveStore, which reports such rules as dynamic.
TEST_CASE_FIXTURE(Desktop, "the sweep takes the rule that a killed run left, and never one of a group policy") {
  const protocol::ServiceRun started = run(request(CoreEngine::xray));
  const Path rules = standin::control_dir() / "firewall";
  const std::string retired = (root / owner / "run-2" / "xray.exe").text();
  put_file(rules / "local", retired + "\nLocal");
  put_file(rules / "policy", retired + "\nGroupPolicy");
  TerminateProcess(MUST(win::open_process(started.supervisor_pid, PROCESS_TERMINATE)).get(), 1);
  REQUIRE(eventually([&] { return !standin::is_held(Path(started.liveness_path)); }));
  REQUIRE(count_entries(rules) == 3);

  MUST(sweep_runtime_firewall_rules(root, SweepScope::retired_only, 120s));
  CHECK((count_entries(rules) == 1 && exists(rules / "policy")));
  MUST(stop_tun_core(started));
}
