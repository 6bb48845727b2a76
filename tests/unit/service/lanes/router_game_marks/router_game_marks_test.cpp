#include "service/lanes/router_game_marks/router_game_marks.hpp"

#include "service/foundation/lane_activity.hpp"
#include "service/lanes/ownership.hpp"
#include "tests/support/data_folder.hpp"
#include "tests/support/fake_qos.hpp"
#include "tests/support/manual_clock.hpp"

namespace router_game_marks {
namespace {

using Status = protocol::RouterGameMarksStatus;

struct Lane : DataFolder {
  RouterGameMarks::Answer apply(const Programs& names) {
    return lane->handle(protocol::RouterGameMarksApplyRequest{35, 1, names});
  }

  Status settled() {
    Status status;
    REQUIRE(eventually([&] {
      status = MUST(lane->handle(protocol::RouterGameMarksStatusRequest{35})).status;
      return !status.pending;
    }));
    CHECK(!foundation::lane_activity.router_game_marks_active);
    return status;
  }

  const win::Path journal = folder / "router-game-marks.json";
  FakeQos scripts;
  std::optional<RouterGameMarks> lane{std::in_place, scripts};
};

TEST_CASE("program names") {
  CHECK(validate_game_mark_programs({"Game.EXE", "a.exe", "game.exe", "Игра.exe"}) ==
        Programs{"a.exe", "game.exe", "Игра.exe"});
  for (const std::string name :
       {".exe", " a.exe", "a.exe\u00A0", "a.bat", "SVCHOST.EXE", "a\nb.exe", "a*.exe", "c:a.exe"}) {
    CHECK_MESSAGE(error_of(validate_game_mark_programs({name})) == "метки игр: некорректное имя программы", name);
  }
  CHECK(!validate_game_mark_programs({std::string(125, 'a') + ".exe"}));
  CHECK(validate_game_mark_programs(Programs(128, std::string(124, 'a') + ".exe")));
  CHECK(error_of(validate_game_mark_programs(Programs(129))) == "метки игр: слишком много программ");
}

TEST_CASE_FIXTURE(Lane, "marks are journalled first, follow the last request and leave nothing behind") {
  CHECK(settled() == Status{.lane = 1, .synced = true});
  scripts.hangs = true;
  CHECK(MUST(apply({"A.exe"})).status == Status{.lane = 1, .pending = true});
  CHECK(MUST(win::read_file(journal)) == R"({"version":1,"names":["a.exe"]})");
  CHECK(foundation::lane_activity.router_game_marks_active);
  MUST(apply({"b.exe", "c.exe"}));
  scripts.hangs = false;
  CHECK(settled() == Status{.lane = 1, .applied = 2, .synced = true});
  CHECK(scripts.policy_count() == 2);
  CHECK(!MUST(apply({"c.exe", "B.exe"})).status.pending);

  MUST(lane->handle(protocol::RouterGameMarksRestoreRequest{35}));
  CHECK(settled() == Status{.lane = 1, .synced = true});
  CHECK(scripts.policy_count() == 0);
  CHECK(!exists(journal));
}

TEST_CASE_FIXTURE(Lane, "a new run of the service takes up the journal") {
  MUST(apply({"a.exe", "b.exe"}));
  settled();
  std::size_t expected = 0;
  SUBCASE("after Windows forgot the marks") {
    scripts.store.lock()->policies.clear();
    expected = 2;
  }
  SUBCASE("after a restore that failed") {
    scripts.broken = true;
    MUST(apply({}));
    CHECK(settled().error == "no PowerShell");
    scripts.broken = false;
  }
  SUBCASE("after it was tampered with") {
    put_file(journal, R"({"version":1,"names":["svchost.exe"]})");
  }
  lane.emplace(scripts);
  CHECK(settled() == Status{.lane = 1, .applied = static_cast<std::uint32_t>(expected), .synced = true});
  CHECK(scripts.policy_count() == expected);
}

TEST_CASE_FIXTURE(Lane, "a journal that a scanner holds is not taken for no marks, and is taken up once it reads") {
  MUST(apply({"a.exe", "b.exe"}));
  settled();
  scripts.store.lock()->policies.clear();  // as a restart of Windows leaves them
  const std::string text = MUST(win::read_file(journal));
  ManualClock clock;
  lane.emplace(scripts, clock);
  std::optional<win::Handle> scanner = MUST(win::open_file(journal, {.share = 0}));

  CHECK(error_of(lane->handle(protocol::RouterGameMarksStatusRequest{35})) == lanes::journal_unread);
  for (int attempt = 0; attempt < 6; ++attempt) clock.advance_to_next_wake();
  CHECK(clock.next_wake() == 30s);
  CHECK(foundation::lane_activity.router_game_marks_active);
  CHECK(logged("router game marks: journal not read, reading it again in 30 s"));
  scanner.reset();
  CHECK((scripts.policy_count() == 0 && MUST(win::read_file(journal)) == text));

  clock.advance_to_next_wake();
  CHECK(settled() == Status{.lane = 1, .applied = 2, .synced = true});
  CHECK(scripts.policy_count() == 2);
}

TEST_CASE_FIXTURE(Lane, "a failure is told, and the same request tries again") {
  scripts.store.lock()->refused = {"quenderwick router v1 b.exe"};
  MUST(apply({"a.exe", "b.exe"}));
  const Status status = settled();
  CHECK(status.applied == 1);
  CHECK(!status.synced);
  CHECK(status.error.starts_with("the QoS script failed (exit code 1)"));

  scripts.store.lock()->refused.clear();
  MUST(apply({"a.exe", "b.exe"}));
  CHECK(settled().synced);

  MUST(win::create_directory(journal + ".tmp"));
  CHECK(!apply({"c.exe"}));
  CHECK(settled() == Status{.lane = 1, .applied = 2, .synced = true});
}

}  // namespace
}  // namespace router_game_marks
