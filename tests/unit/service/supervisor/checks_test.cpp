#include "common/win/token.hpp"
#include "service/foundation/script.hpp"
#include "service/supervisor/crash_markers.hpp"
#include "service/supervisor/powershell.hpp"
#include "service/supervisor/scripts.hpp"
#include "service/supervisor/stage_record.hpp"
#include "service/supervisor/stale_wintun.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/idle_process.hpp"
#include "tests/unit/service/supervisor/fixture.hpp"

TEST_CASE("a pending run is trusted only with the paths of its own stage") {
  using Run = protocol::TransitionPendingRun;
  const std::string id = "run-1-" + std::string(32, 'a');
  const Stage stage{MUST(runtime_root()) / owner / id};
  const Run good{id,
                 1,
                 1,
                 "PowerShell.exe",
                 MUST(foundation::powershell_path()).text(),
                 std::string(owner),
                 base::to_ascii_lower(stage.folder.text()),
                 stage.liveness().text(),
                 stage.core_log().text()};
  CHECK(error_of(check_pending_run(good)) == "");

  const std::tuple<std::string Run::*, std::string, const char*> cases[] = {
      {&Run::supervisor_name, "power shell", "некорректный pending runtime"},
      {&Run::owner_sid, "S-1-5\\..", "содержит неверный SID"},
      {&Run::owner_sid, "S-1-5-18", "указывает за пределы"},
      {&Run::cleanup_path, "C:\\", "некорректный runtime-каталог"},
      {&Run::cleanup_path, stage.owner_root().text(), "неизвестный runtime-каталог"},
      {&Run::cleanup_path, stage.folder.text() + "a", "неверный runtime nonce"},
      {&Run::run_id, "run-2-" + std::string(32, 'a'), "неверный protected proof"},
      {&Run::supervisor_path, "C:\\powershell.exe", "неверный protected proof"},
      {&Run::liveness_path, "C:\\liveness.lock", "неверный protected proof"},
      {&Run::secure_log, "C:\\core.log", "неверный protected proof"},
  };
  for (const auto& [member, value, message] : cases) {
    Run run = good;
    run.*member = value;
    CHECK_MESSAGE(error_of(check_pending_run(run)).contains(message), run.*member);
  }

  RuntimeProbe probe = MUST(runtime_probe_from_pending(good));
  CHECK(error_of(stop_tun_runtime_verified(probe, "S-1-5-18")) ==
        "Windows TUN marker принадлежит другому пользователю");
  probe.liveness_path = stage.core_log().text();
  CHECK(error_of(probe_runtime_alive(probe)) == "Windows TUN marker содержит неверный liveness path");
  probe.cleanup_path.clear();
  CHECK(error_of(probe_runtime_alive(probe)) == "Windows TUN marker содержит неполные runtime-данные");
}

TEST_CASE("an owner is alive only as the very process that was recorded") {
  const IdleProcess process;
  const protocol::TransitionOwner good{process.pid(), process.creation_time(),
                                       (MUST(win::system_dir()) / "CMD.exe").text(),
                                       MUST(win::process_user_sid(GetCurrentProcess()))};
  const client::ClientContext client{Path(good.path), good.owner_sid, good.pid, good.started_at};
  CHECK((MUST(transition_owner_alive(good)) && owner_matches_client(good, client)));

  std::vector others(3, good);
  ++others[0].started_at;
  others[1].path = "C:\\cmd.exe";
  others[2].owner_sid = owner;
  for (const auto& other : others) {
    CHECK_FALSE((MUST(transition_owner_alive(other)) || owner_matches_client(other, client)));
  }
  process.end();
  CHECK_FALSE(MUST(transition_owner_alive(good)));
}

TEST_CASE("a token replaces the control file's content, once its reader lets go") {
  const Scratch scratch;
  const Path control = scratch / "control.txt";
  FakeClock clock;
  CHECK(error_of(write_control_token(control, "a", clock)).starts_with("не удалось открыть канал управления TUN: "));
  CHECK(clock.elapsed() == 0s);

  win::Handle reader = MUST(win::open_file(put_file(control, "a longer token"), {.share = FILE_SHARE_READ}));
  CHECK_FALSE(write_control_token(control, "b", clock));
  CHECK(clock.elapsed() == 3s);
  clock.on_sleep = [&] { reader.reset(); };
  MUST(write_control_token(control, "c", clock));
  CHECK(MUST(win::read_file(control)) == "c");
}

TEST_CASE("a record is taken when it is whole and small, even from a supervisor that has ended") {
  const Scratch scratch;
  const Stage stage{scratch.folder};
  const auto read = [&](std::string content, std::size_t size) {
    content.resize(size, ' ');
    put_file(stage.readiness(), content);
    return await_readiness_record(stage, win::system_clock());
  };
  const std::string record =
      R"({"token":"t","core_pid":4,"more":[],"core_started_at":134000000000000001,"core_name":"c"})";
  CHECK(MUST(read(record, 65'536)).core_started_at == 134'000'000'000'000'001);
  CHECK(error_of(read(record, 65'537)) == "Windows TUN readiness превышает допустимый размер");
  CHECK(error_of(read(record, 0)) == "Windows TUN supervisor завершился до готовности ядра");

  const std::pair<std::string, bool> forms[] = {
      {R"(["t",4,134000000000000001,"c"])", true},
      {"\xEF\xBB\xBF" + record, false},
      {R"({"token":"t","core_pid":4,"core_pid":4,"core_started_at":1,"core_name":"c"})", false},
      {R"({"token":"t","core_pid":4,"core_started_at":1})", false},
      {R"({"token":"t","core_pid":4294967296,"core_started_at":1,"core_name":"c"})", false},
      {record + " x", false},
  };
  for (const auto& [form, taken] : forms) {
    const std::string outcome = error_of(read(form, form.size()));
    CHECK_MESSAGE((taken ? outcome.empty() : outcome.starts_with("Windows TUN readiness повреждён: ")), form);
  }
}

TEST_CASE("a liveness lock that cannot be tested neither proves nor ends a supervisor") {
  const Scratch scratch;
  const Stage stage{scratch.folder};
  MUST(win::create_directory(stage.liveness()));  // opening a folder as a file is refused with access denied
  CHECK(error_of(liveness_lock_held(stage.liveness()))
            .starts_with(fmt::format("не удалось проверить lock TUN-процесса {}: ", stage.liveness())));
  FakeClock clock;
  CHECK(error_of(await_readiness_record(stage, clock)) == "истекло время ожидания Windows TUN readiness");
  CHECK(clock.elapsed() == 45s);
}

TEST_CASE("the lines that explain a core's end") {
  const std::pair<const char*, const char*> cases[] = {
      {" \r\n\n", ""},
      {"panic: old\nFATAL[0] x\n  fatal error: new\r\n\nthread 1\nframe\nframe 2\n",
       "  fatal error: new|thread 1|frame"},
      {"SIGSEGV: bad\nSIG: x\nSIGSEGV foo: bar\nSignal: x\nSIGINT", "SIGSEGV: bad|SIG: x|SIGSEGV foo: bar"},
      {"a\nb\nc\nFATAL[1] d\nx accepted y from z\n", "b|c|FATAL[1] d"},
      {"t level=fatal a\nt level=fatal b\n1\n2\n3\n4\n5", "t level=fatal b|4|5"},
      {"1 from a accepted b\n2 from a accepted b", "1 from a accepted b|2 from a accepted b"},
      {"1\n2\n3\n4", "2|3|4"},
  };
  for (const auto& [log, lines] : cases) CHECK(base::join(scan_core_crash_markers(log), "|") == lines);
}

TEST_CASE("a stale Wintun device is named after the configured interface") {
  const std::string pattern = "SWD\\WINTUN*{0DCCC63E-5622-3880-1E09-7CC9C46AD7B4}";
  const std::string_view inbounds = R"({"inbounds":[1,{"type":"mixed"},{"type":"tun","interface_name":"tun0"}]})";
  CHECK(stale_wintun_pattern(CoreEngine::sing_box, inbounds) == pattern);
  CHECK(stale_wintun_pattern(CoreEngine::mihomo, R"({"tun":{"device":"tun0"}})") == pattern);
  CHECK(stale_wintun_pattern(CoreEngine::mihomo, R"({"tun":{"device":"tun*"}})") == "");
  CHECK(stale_wintun_pattern(CoreEngine::mihomo, "tun: {}") == "");
  CHECK(stale_wintun_pattern(CoreEngine::xray, inbounds) == "");
}

// The folders that Windows chooses are given 100 characters each, far more than they have.
TEST_CASE("the scripts fit on a command line with the longest SID and run ID") {
  const Path folder("C:\\" + std::string(97, 'x'));
  const std::string sid = "S-1-" + std::string(180, '1');
  const LaunchPlan plan{.owner_sid = sid,
                        .stage = {folder / "QuenderwickTunRuntime" / sid / ("run-4294967295-" + std::string(32, 'f'))},
                        .powershell = folder / "WindowsPowerShell/v1.0/powershell.exe",
                        .supervisor_file = folder / std::string(100, 's'),
                        .bootstrap_error = folder / std::string(100, 'e')};
  const RecordedProcess recorded{UINT32_MAX, UINT64_MAX, "powershell.exe"};
  const auto fits = [&](const std::string& script) {
    return fits_command_line(
        MUST(foundation::powershell_command(plan.powershell, {"-ExecutionPolicy", "Bypass"}, script)));
  };
  CHECK(fits(bootstrap_script(plan, std::string(64, 'f'))));
  CHECK(fits(stop_script(StopMode::verified, plan.stage, sid, recorded, plan.powershell)));
  CHECK(fits(stop_script(StopMode::residual, plan.stage, sid, recorded, plan.powershell)));
  CHECK_FALSE(fits(std::string(11'230, ' ')));

  const auto of_length = [](std::size_t length) {
    return win::Command{.arguments = {"-a", std::string(length - 3, 'a')}};
  };
  CHECK((fits_command_line(of_length(29'999)) && !fits_command_line(of_length(30'000))));
}
