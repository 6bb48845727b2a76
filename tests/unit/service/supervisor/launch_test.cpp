#include "common/base/scope_exit.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/unit/service/supervisor/fixture.hpp"

namespace {

// Stands still until the stand-in has got as far as it will, however long that takes. Then nothing has to be waited
// out.
struct ClockThatRunsAfter : FakeClock {
  explicit ClockThatRunsAfter(std::function<bool()> reached) {
    on_sleep = [reached] { REQUIRE(eventually(reached)); };
  }
};

}  // namespace

TEST_CASE_FIXTURE(
    Desktop,
    "each engine runs from its stage with its arguments and its adapter's privileges alone, and leaves no trace") {
  SetEnvironmentVariableW(L"LIB", L"C:\\nowhere");
  const base::ScopeExit restore([] { SetEnvironmentVariableW(L"LIB", nullptr); });
  const std::pair<CoreEngine, json::Array> engines[] = {{CoreEngine::sing_box, {"run", "-c", "sing-box-tun.json"}},
                                                        {CoreEngine::mihomo, {"-d", ".", "-f", "clash.yaml"}},
                                                        {CoreEngine::xray, {"run", "-c", "xray-tun.json"}}};
  for (const auto& [engine, arguments] : engines) {
    const protocol::StartRequest start = request(engine);
    const protocol::ServiceRun started = run(start);
    const Path stage = root / owner / start.run_id;
    CHECK(started.cleanup_path == stage.text());
    CHECK(json::to_text(calls("core").back()) ==
          json::to_text(json::Object{{"program", (stage / start.core.file_name).text()},
                                     {"arguments", arguments},
                                     {"folder", stage.text()},
                                     {"privileges", json::Array{"SeChangeNotifyPrivilege", "SeLoadDriverPrivilege"}}}));
    CHECK(MUST(win::read_file(stage / "geoip.dat")) == "places");
    CHECK(count_entries(root) == 1);
    CHECK(MUST(check_run_identity(started)));
    CHECK(MUST(runtime_process_alive({started.core_pid, started.core_started_at, start.core.file_name})));

    MUST(stop_tun_core(started));
    CHECK_FALSE(MUST(check_run_identity(started)));
    check_nothing_left();
    MUST(stop_tun_core(started));
  }
  CHECK(calls("core-shutdown").size() == 3);
  CHECK(calls("bootstrap").back()["has_lib"] == false);
}

TEST_CASE_FIXTURE(Desktop, "a launch that fails says why and leaves nothing") {
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"bootstrap", "fail", "Windows TUN supervisor завершился до handshake (exit code: 1)"},
      {"supervisor", "die", "Windows TUN supervisor завершился до handshake (exit code: 0xc0000005)"},
      {"supervisor", "wrong-handshake", "Windows TUN supervisor вернул неверный handshake"},
      {"supervisor", "lower-case-sid", "Windows TUN supervisor вернул неверный handshake"},
      {"supervisor", "half-handshake", "Windows TUN handshake повреждён: "},
  };
  for (const auto& [who, fault, message] : cases) {
    set_fault(who, fault);
    CHECK(error_of(launch(request())).substr(0, message.size()) == message);
    set_fault(who, "");
    check_nothing_left();
  }
}

// A script policy of Group Policy, which -ExecutionPolicy Bypass does not lift, refuses every unsigned script file, or
// every script file and module script.
TEST_CASE_FIXTURE(Desktop, "a machine that runs only signed script files, or none, runs the supervisor all the same") {
  for (const std::string_view policy : {"AllSigned", "Restricted"}) {
    CAPTURE(policy);
    knobs::set("execution-policy/MachinePolicy", policy);
    const protocol::ServiceRun started = run(request());
    CHECK(MUST(check_run_identity(started)));
    MUST(stop_tun_core(started));
    check_nothing_left();
  }
}

TEST_CASE_FIXTURE(Desktop, "a launch where PowerShell is held to ConstrainedLanguage mode says so") {
  knobs::set("language-mode", "ConstrainedLanguage");
  CHECK(error_of(launch(request())) ==
        "Windows TUN supervisor завершился до handshake (exit code: 1): the Windows TUN supervisor needs PowerShell in "
        "FullLanguage mode, which AppLocker or WDAC deny here");
  check_nothing_left();
}

TEST_CASE_FIXTURE(Desktop, "a supervisor that hangs before its handshake is given a minute, and then ended") {
  set_fault("supervisor", "hang");
  ClockThatRunsAfter clock([] { return !calls("supervisor").empty(); });
  CHECK(error_of(launch(request(), clock)) ==
        "истекло время ожидания Windows TUN handshake: супервизор ещё запускался — антивирус мог задержать проверку "
        "ядра, повторите подключение");
  CHECK(clock.elapsed() == 60s);
  check_nothing_left();
}

TEST_CASE_FIXTURE(Desktop, "a launch under the ID of a stage that exists leaves that stage alone") {
  const protocol::StartRequest start = request();
  const Path kept = put_file(root / owner / start.run_id / "kept", "");
  CHECK(
      error_of(launch(start)) ==
      fmt::format("Windows TUN supervisor завершился до handshake (exit code: 1): runtime directory already exists: {}",
                  kept.parent()));
  CHECK(exists(kept));
}

// Only where Program Files is reached through a link, as the runner arranges for this case alone.
TEST_CASE_FIXTURE(Desktop,
                  "a launch whose stage a stop could not hold is refused, and leaves nothing" * doctest::skip()) {
  const protocol::StartRequest start = request();
  CHECK(error_of(launch(start)) ==
        fmt::format("Windows TUN runtime {} лежит за ссылкой или точкой подключения, и его нельзя будет безопасно "
                    "остановить",
                    root / owner / start.run_id));
  CHECK(calls("core").empty());
  check_nothing_left();
}

TEST_CASE_FIXTURE(Desktop, "a core that does not become ready is explained and cleaned away") {
  const SupervisorLaunch launched = MUST(launch(request()));
  SUBCASE("it exits at once") {
    set_fault("core", "crash");
    const std::string expected =
        "Windows TUN supervisor завершился до готовности ядра: TUN core exited during startup (exit code 2): panic: "
        "the core was told to crash";
    const std::string message = error_of(await_core_readiness(launched));
    CHECK(message.substr(0, expected.size()) == expected);
    CHECK_FALSE(message.contains("аварийная очистка"));
  }
  SUBCASE("its confirmation is forged") {
    set_fault("supervisor", "wrong-readiness");
    CHECK(error_of(await_core_readiness(launched)) == "Windows TUN supervisor вернул неверное подтверждение ядра");
  }
  SUBCASE("its supervisor hangs") {
    set_fault("supervisor", "hang-before-core");
    ClockThatRunsAfter clock([] { return !calls("commit").empty(); });
    CHECK(error_of(await_core_readiness(launched, clock)) == "истекло время ожидания Windows TUN readiness");
    CHECK(clock.elapsed() >= 45s);
  }
  check_nothing_left();
}

TEST_CASE_FIXTURE(Desktop, "a failed readiness tells the script's reason, the end of the log and a failed cleanup") {
  SupervisorLaunch launched{.stage = {app.folder}, .bootstrap_error = app / "error.log"};
  put_file(launched.stage.control(), "");
  put_file(launched.stage.core_log(),
           "panic: long ago\n" + std::string(70'000, '\n') + "FATAL[1]  no\troute\nbye\xFF\n");
  FakeClock clock;
  clock.on_sleep = [&] {
    if (clock.elapsed() == 100ms) put_file(launched.bootstrap_error, "");
    if (clock.elapsed() == 300ms) put_file(launched.bootstrap_error, " late\r\n" + std::string(400, 'x'));
  };
  CHECK(error_of(await_core_readiness(launched, clock)) ==
        "Windows TUN supervisor завершился до готовности ядра: late " + std::string(295, 'x') +
            ": FATAL[1] no route | bye\uFFFD; аварийная очистка не удалась: старый Windows TUN marker не содержит "
            "защищённого runtime proof; автоматическая остановка запрещена");
  CHECK_FALSE(exists(launched.bootstrap_error));
}
