#include "service/lanes/net_usage/net_usage.hpp"

#include "common/win/path_key.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/foundation/process_identity.hpp"
#include "tests/standins/controls.hpp"
#include "tests/support/data_folder.hpp"
#include "tests/support/lane_client.hpp"
#include "tests/support/manual_clock.hpp"

namespace net_usage {
namespace {

using protocol::NetUsageStatus;

struct Lane : DataFolder {
  Lane() {
    REQUIRE(LoadLibraryW(L"powrprof.dll"));  // it brings the stand-in for tracing
    standin::reset_controls();
  }

  Result<NetUsageStatus> poll(const LaneClient& client, std::vector<std::string> exclude = {}) {
    const protocol::NetUsagePollRequest request{protocol::current_protocol, exclude};
    return TRY(lane.handle(request, client, win::Path(R"(C:\Program Files\Stages)"))).status;
  }

  Result<NetUsageStatus> stop(const LaneClient& client) {
    return TRY(lane.handle(protocol::NetUsageStopRequest{protocol::current_protocol}, client)).status;
  }

  void finish_window() {
    CHECK(clock.advance_to_next_wake() == 5s);
    clock.next_wake();
  }

  static bool idle() {
    return !foundation::lane_activity.net_usage_active && !knobs::text("etw/session") && !knobs::text("etw/consumer");
  }

  const LaneClient owner;
  ManualClock clock;
  NetUsage lane{system_processes(), clock};
};

TEST_CASE_FIXTURE(Lane, "a bad list of programs starts nothing") {
  using Names = std::vector<std::string>;
  for (const Names& names : {Names(33, "a"), Names{""}, Names{std::string(129, 'a')}, Names{"a", "b/c"}, Names{"c:"},
                             Names{"a\\b"}, Names{"a\u0085"}}) {
    CHECK(error_of(poll(owner, names)) == "Некорректный список программ для статистики сети");
  }
  CHECK(idle());
  MUST(poll(owner, Names(32, "я" + std::string(126, 'a'))));
}

TEST_CASE_FIXTURE(Lane, "a start that fails leaves nothing running, and the next replaces a leftover") {
  for (const auto& [function, step] :
       {std::pair("StartTraceW", "StartTrace"), {"EnableTraceEx2", "EnableTraceEx2"}, {"OpenTraceW", "OpenTrace"}}) {
    standin::set_fault(function, ERROR_NO_SYSTEM_RESOURCES);
    CHECK(error_of(poll(owner)) == fmt::format("Не удалось начать сбор статистики сети ({} 1450)", step));
    CHECK(idle());
    standin::set_fault(function, "");
  }
  MUST(poll(owner));
  standin::set_fault("ControlTraceW", ERROR_ACCESS_DENIED);
  MUST(stop(owner));
  CHECK(logged("net usage: ETW session stop failed (5/5)"));
  CHECK(error_of(poll(owner)).ends_with("(StartTrace 183)"));
  standin::set_fault("ControlTraceW", "");
  MUST(poll(owner));
  CHECK(logged("net usage: stopped a leftover ETW session\n"));
}

TEST_CASE_FIXTURE(Lane, "the owner's account carries on, and another starts from nothing once the owner is gone") {
  const LaneClient successor;
  const LaneClient stranger(LaneClient::other_account);
  MUST(poll(owner));
  finish_window();
  CHECK(poll(successor) == NetUsageStatus{.running = true, .windows = 1, .window_millis = 5000});
  owner.end();
  finish_window();
  CHECK(error_of(poll(stranger)) == lanes::gaming_in_use);
  CHECK(error_of(stop(stranger)) == lanes::gaming_in_use);

  knobs::set("etw/events", "10 04000000000000010a0000010a000002");
  REQUIRE(eventually([] { return !knobs::text("etw/events"); }));
  successor.end();
  CHECK(poll(stranger) == NetUsageStatus{.running = true});
  finish_window();
  CHECK(poll(stranger) == NetUsageStatus{.running = true, .windows = 1, .window_millis = 5000});
}

TEST_CASE_FIXTURE(Lane, "the trace ends when the polls do, or the owner") {
  for (int polls = 0; polls < 2; ++polls) {
    MUST(poll(owner));
    for (int windows = 0; windows < 3; ++windows) finish_window();
  }
  clock.advance_to_next_wake();
  CHECK(eventually([&] { return logged("ETW session stopped (no poll)"); }));
  CHECK(idle());

  MUST(poll(owner));
  owner.end();
  clock.advance_to_next_wake();
  CHECK(eventually([&] { return logged("ETW session stopped (owner exited)"); }));
  CHECK(idle());
}

TEST_CASE("real processes and services are resolved") {
  const Scratch scratch;
  const IdleProcess game(scratch / "Игра.exe");
  const NetUsageProcess found = system_processes().resolve(game.pid()).value();
  CHECK(found.image == "Игра.exe");
  CHECK(win::same_path(found.path, scratch / "Игра.exe"));
  CHECK(found.created == game.creation_time());
  CHECK(found.created <= system_processes().system_time());
  CHECK(found.user_sid == MUST(foundation::token_user_sid(GetCurrentProcess())));

  const std::vector<HostedService> services = system_processes().active_services();
  const auto plug_and_play = std::ranges::find(services, "plugplay", &HostedService::name);
  REQUIRE(plug_and_play != services.end());
  CHECK(system_processes().resolve(plug_and_play->pid).value().image == "plugplay.exe");
}

}  // namespace
}  // namespace net_usage
