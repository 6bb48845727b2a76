#include "service/setup/legacy_records.hpp"

#include "service/foundation/folders.hpp"
#include "service/protocol/receipts.hpp"
#include "service/supervisor/stage.hpp"
#include "tests/support/idle_process.hpp"
#include "tests/unit/service/protocol/samples.hpp"

using namespace setup;
using namespace protocol;

namespace {

std::string refusal(std::string_view detail) {
  return detail.empty() ? "" : replacement_refusal(34, detail).message;
}

// A run of protocol 34 whose processes are gone, but whose stage is locked until `lock` is reset.
struct LockedRun {
  LockedRun() {
    const supervisor::Stage stage{MUST(supervisor::runtime_root()) / sid / run.run_id};
    run.protocol = 34;
    run.supervisor_pid = run.core_pid = 0x7FFFFFF0;
    run.supervisor_path = MUST(foundation::powershell_path()).text();
    run.cleanup_path = stage.folder.text();
    run.liveness_path = put_file(stage.liveness(), "").text();
    run.secure_log = stage.core_log().text();
    lock = MUST(win::open_file(stage.liveness(), {.share = 0}));
  }

  ServiceRun run = sample_run;
  win::Handle lock;
};

}  // namespace

TEST_CASE("an older runtime marker is retired only when nothing that it names lives") {
  const Scratch scratch;
  const IdleProcess process;
  const LockedRun locked;
  const auto pid = process.pid();
  const auto born = process.creation_time();
  const std::pair<std::string, std::string> rows[] = {
      {fmt::format(R"({{"supervisor_pid":{}}})", pid), fmt::format("supervisor {} ещё работает", pid)},
      {fmt::format(R"({{"run":{{"supervisor_pid":{},"supervisor_started_at":{}}}}})", pid, born + 1), ""},
      {fmt::format(R"({{"supervisor_pid":{},"supervisor_name":"powershell.exe"}})", pid), ""},
      {fmt::format(R"({{"supervisor_pid":2147483632,"core_pid":{},"core_started_at":{},"core_name":"CMD.exe"}})", pid,
                   born),
       fmt::format("ядро {} ещё работает", pid)},
      {serialize(DurableRuntime{.run = locked.run}), "runtime ещё удерживает liveness lock"},
      {R"({"supervisor_pid":"7"})", "runtime marker содержит неверное поле supervisor_pid"},
      {R"({"supervisor_pid":4294967296})", "runtime marker содержит неверный PID (4294967296)"},
      {R"({"run":{"supervisor_pid":null}})", "runtime marker не называет supervisor"},
      {"", "runtime marker небезопасен"},
  };
  for (const auto& [marker, detail] : rows) {
    CHECK(error_of(adopt_previous_runtime_marker(put_file(scratch / "runtime.json", marker), 34)) == refusal(detail));
  }
}

TEST_CASE("an older receipt counts only for the runs that it names") {
  LockedRun locked;
  const ServiceRun& run = locked.run;
  DurableStartCompletion start{.version = 7, .run = run};
  DurableTransitionCompletion transition{.run = run};
  const auto check_start = [&] { return error_of(parse_legacy_start_completion(*json::parse(serialize(start)), 34)); };
  const auto check_transition = [&] {
    return error_of(parse_legacy_transition_completion(*json::parse(serialize(transition)), 34));
  };

  CHECK(check_transition() ==
        "Не удалось обновить службу Windows TUN: VPN-сеанс прежней версии приложения ещё не завершён. Перезагрузите "
        "компьютер и подключитесь снова (protocol-34: transition completion ссылается на живой runtime)");
  transition.run->supervisor_name = "other.exe";
  CHECK(check_transition() == "");

  CHECK(check_start() == refusal("start completion ссылается на живой runtime"));
  start.pending_run = {run.run_id,          run.supervisor_pid,  run.supervisor_started_at,
                       run.supervisor_name, run.supervisor_path, run.owner_sid,
                       run.cleanup_path,    run.liveness_path,   run.secure_log};
  CHECK(check_start() == refusal("start completion ссылается на живой pending supervisor"));
  locked.lock.reset();
  CHECK(check_start() == "");

  CHECK(error_of(parse_legacy_start_completion(nullptr, 34)) ==
        "legacy Windows TUN start completion повреждён: invalid type: null, expected struct DurableStartCompletion");
}

TEST_CASE("an older barrier is live through any process of its runs, but not through its owner") {
  const IdleProcess process;
  DurableTransitionBarrier barrier{.owner = {process.pid(), process.creation_time()}, .bound_run = LockedRun().run};
  barrier.bound_run->core_pid = process.pid();
  CHECK(!barrier_names_live_runtime(barrier));
  barrier.bound_run->core_started_at = process.creation_time();
  CHECK(barrier_names_live_runtime(barrier));
  barrier.bound_run.reset();
  barrier.pending_run = {.supervisor_pid = process.pid(), .supervisor_started_at = process.creation_time()};
  CHECK(barrier_names_live_runtime(barrier));
}
