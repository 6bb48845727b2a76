// Who may change the kill switch, and what a failure leaves behind. What it lets through is tested end to end.
#include "service/lanes/kill_switch/kill_switch.hpp"

#include "tests/standins/controls.hpp"
#include "tests/support/client_pipe.hpp"
#include "tests/support/data_folder.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/filter_engine.hpp"
#include "tests/support/lane_client.hpp"

using namespace kill_switch;
using protocol::KillSwitchStatus;

namespace {

using Arm = protocol::KillSwitchArmRequest;
using Gaming = protocol::KillSwitchGamingAppsRequest;
using Disarm = protocol::KillSwitchDisarmRequest;
using Status = protocol::KillSwitchStatusRequest;
using Texts = std::vector<std::string>;

const KillSwitchStatus off{.lane = 3};

struct Lane : DataFolder {
  KillSwitch::Answer arm(const ClientContext& client, Texts helpers = {}) {
    return lane.handle(Arm{35, 3, std::nullopt, std::move(helpers)}, connected(client), false);
  }
  KillSwitch::Answer gaming(const ClientContext& client, Texts apps) {
    return lane.handle(Gaming{35, 3, std::move(apps)}, connected(client), false);
  }
  // Over the fixture's connection, unless the client has one of its own.
  ClientContext connected(const ClientContext& client) const {
    ClientContext copy = client;
    if (!copy.pipe) copy.pipe = pipe.server.get();
    return copy;
  }
  KillSwitchStatus status(const ClientContext& client) { return MUST(lane.handle(Status{35}, client)).status; }

  Path program(std::string_view name) const { return put_file(scratch / name, "MZ"); }

  std::size_t times_logged(std::string_view line) const {
    const std::string log = win::read_file(folder / "service.log").value_or("");
    std::size_t times = 0;
    for (std::size_t at = log.find(line); at != log.npos; at = log.find(line, at + 1)) ++times;
    return times;
  }

  // In how many filters the program is named.
  std::size_t permits_of(const Path& path) const {
    const std::string app_id = base::to_hex(MUST(wfp::app_id_of(path)));
    return std::ranges::count_if(engine.policy().filters, [&](const standin::Object& filter) {
      return !filter.conditions.empty() && filter.conditions[0].value == app_id;
    });
  }

  FilterEngine engine;
  ClientPipe pipe;
  Scratch scratch;
  LaneClient owner;
  FakeClock clock;
  KillSwitch lane{clock};
};

}  // namespace

TEST_CASE_FIXTURE(Lane, "requests are checked in order, before anything is armed") {
  const std::string longest(1024, 'x');
  const std::pair<Arm, std::string_view> cases[] = {
      {{34, 0}, "несовместимая версия Windows TUN service"},
      {{35, 0}, "Несовместимая версия блокировки"},
      {{35, 4}, "Несовместимая версия блокировки"},
      {{35, 2, {}, {}, true}, "Несовместимая версия блокировки"},
      {{35, 1, ""}, "Некорректное имя"},
      {{35, 1, std::string(65, 'x')}, "Некорректное имя"},
      {{35, 1, "a\nb"}, "Некорректное имя"},
      {{35, 1, {}, Texts(9, "x")}, "Некорректный список программ"},
      {{35, 1, {}, {longest + "x"}}, "Некорректный список программ"},
      {{35, 1, std::string(64, 'x'), Texts(8, longest)}, lanes::tunnel_in_use},
  };
  for (const auto& [request, refusal] : cases) {
    CHECK_MESSAGE(error_of(lane.handle(request, owner, true)).starts_with(refusal), refusal);
  }
  CHECK(error_of(lane.handle(Arm{35, 3, "нет"}, owner, false)).starts_with("Windows не нашла TUN-адаптер «нет»"));
  CHECK(error_of(lane.handle(Gaming{35, 1}, owner, true)).starts_with("Несовместимая версия"));
  CHECK(error_of(lane.handle(Gaming{35, 2}, owner, true)) == lanes::tunnel_in_use);
  CHECK(error_of(gaming(owner, Texts(17, "x"))).starts_with("Некорректный список игровых программ"));
  CHECK(MUST(gaming(owner, Texts(16, program("game.exe").text()))).status == off);
  CHECK(engine.filter_count() == 0);
}

TEST_CASE_FIXTURE(Lane, "another account can neither see nor change it while the owner lives") {
  const LaneClient stranger(LaneClient::other_account);
  MUST(arm(owner));
  const std::string armed = engine.fingerprint();
  CHECK(error_of(arm(stranger)) == lanes::tunnel_in_use);
  CHECK(error_of(gaming(stranger, {program("game.exe").text()})) == lanes::tunnel_in_use);
  CHECK(error_of(lane.handle(Disarm{35}, stranger)) == lanes::tunnel_in_use);
  CHECK(status(stranger) == off);
  CHECK(lane.settle_dead_kill_switch_owner(stranger));
  CHECK_FALSE(lane.settle_dead_kill_switch_owner(owner));
  CHECK(engine.fingerprint() == armed);
  CHECK(foundation::lane_activity.kill_switch_armed);

  owner.end();  // whether the watcher or this request notices first, the stranger gets a block of its own
  CHECK(MUST(arm(stranger)).status.armed);
  CHECK(status(stranger).armed);
  CHECK(MUST(lane.handle(Disarm{35}, stranger)).status == off);
  CHECK(engine.filter_count() == 0);
  CHECK_FALSE(foundation::lane_activity.kill_switch_armed);
}

TEST_CASE_FIXTURE(Lane, "after a takeover it follows the new owner") {
  LaneClient successor;
  successor.image_path = program("successor.exe");
  MUST(arm(owner));

  engine.fail("FwpmFilterAdd0", ERROR_ACCESS_DENIED);
  CHECK_FALSE(arm(successor));
  CHECK(status(owner).armed);

  for (const LaneClient* client : {&successor, &owner, &successor}) MUST(arm(*client));
  CHECK(permits_of(successor.image_path) == 4);
  owner.end();
  CHECK(status(successor).armed);
  successor.end();
  CHECK(eventually([&] { return logged("kill switch: owner exited, block lifted"); }));
  CHECK(engine.filter_count() == 0);
}

TEST_CASE_FIXTURE(Lane, "a failure drops a fresh block, and leaves the owner's own block as it was") {
  const Texts helpers{program("helper.exe").text()};
  for (const std::uint64_t commits : {0, 1}) {
    engine.fail("FwpmTransactionCommit0", ERROR_ACCESS_DENIED, commits);
    CHECK(error_of(arm(owner, helpers)) ==
          "Windows Filtering Platform отклонила фиксацию правил блокировки интернета без VPN: 0x00000005");
    CHECK(status(owner) == off);
    CHECK(engine.filter_count() == 0);
  }
  CHECK(logged("kill switch: arm failed, the session was dropped"));

  engine.fail("FwpmTransactionCommit0", FWP_E_IN_USE);
  MUST(arm(owner, helpers));
  CHECK(clock.elapsed() == wfp::retry_pause);
  MUST(gaming(owner, helpers));
  const std::string armed = engine.fingerprint();
  CHECK(error_of(lane.handle(Arm{35, 3, "нет", helpers}, owner, false)).starts_with("Windows не нашла TUN-адаптер"));
  const Texts others{program("a.exe").text(), program("b.exe").text()};
  engine.fail("FwpmFilterAdd0", ERROR_ACCESS_DENIED, 5);
  CHECK_FALSE(arm(owner, others));
  engine.fail("FwpmTransactionCommit0", FWP_E_IN_USE, 0, 2);
  CHECK(error_of(gaming(owner, others)).ends_with("0x8032000a"));
  CHECK(clock.elapsed() == 2 * wfp::retry_pause);
  CHECK(engine.fingerprint() == armed);
  CHECK(status(owner) == KillSwitchStatus{3, true, std::nullopt, 0, 1, 1});

  MUST(arm(owner, helpers));
  MUST(gaming(owner, helpers));
  CHECK(engine.fingerprint() == armed);

  engine.fail("FwpmFilterAdd0", ERROR_ACCESS_DENIED);
  CHECK_FALSE(arm(LaneClient(), others));
  CHECK(engine.filter_count() == 0);
}

TEST_CASE_FIXTURE(Lane, "the eight newest cores are permitted, whether they came before the arming or after it") {
  Programs cores;
  for (int i = 0; i < 11; ++i) cores.push_back(program(fmt::format("core{}.exe", i)));
  for (const int i : {0, 1, 2, 3, 4, 5, 6, 7, 0, 8}) MUST(lane.remember_tun_core(cores[i]));
  MUST(win::delete_file(cores[5]));
  CHECK(MUST(arm(owner)).status.cores == 7);
  CHECK(permits_of(cores[0]) == 4);
  CHECK(permits_of(cores[1]) == 0);

  for (const int i : {9, 9, 10}) MUST(lane.remember_tun_core(cores[i]));
  CHECK(status(owner).cores == 8);
  CHECK(permits_of(cores[2]) == 0);
  CHECK(permits_of(cores[9]) == 4);
  CHECK(permits_of(cores[10]) == 4);
}

TEST_CASE_FIXTURE(Lane, "a program that the client cannot open is answered as one that does not exist") {
  const Texts missing{(scratch / "missing.exe").text()};
  const Path hidden = program("hidden.exe");
  {
    // Wine enforces no access list. A file held without sharing stands for one in a folder that the client may not
    // list: the client's open of it fails, and yet the service can see that it is there.
    const win::Handle hold = MUST(win::open_file(hidden, {.share = 0}));
    const KillSwitchStatus absent = MUST(arm(owner, missing)).status;
    CHECK(MUST(arm(owner, {hidden.text()})).status == absent);
    CHECK(MUST(gaming(owner, {hidden.text()})).status == MUST(gaming(owner, missing)).status);
  }
  CHECK(times_logged("kill switch: skipped a helper that is not an executable file") == 2);
  CHECK(times_logged("kill switch: gaming permits set to 0 image(s), 1 skipped") == 2);
  CHECK(permits_of(hidden) == 0);

  MUST(lane.handle(Disarm{35}, owner));
  standin::reset_controls();
  MUST(arm(owner, {hidden.text()}));
  MUST(gaming(owner, {hidden.text()}));
  const auto lookups = standin::calls("app-id");
  CHECK(permits_of(hidden) == 8);
  CHECK(lookups.size() == 3);  // the client's own image, then the helper and the game
  for (const json::Value& lookup : lookups) {
    const bool named_by_the_client = same_path(Path(lookup["program"].as_string().value_or("")), hidden);
    CHECK_MESSAGE(lookup["as_client"].as_bool() == named_by_the_client, json::to_text(lookup));
  }

  // Without the client's identity, no program is looked at.
  const win::Handle no_pipe = MUST(win::open_file(hidden));
  ClientContext unproven = owner;
  unproven.pipe = no_pipe.get();
  CHECK(error_of(lane.handle(Arm{35, 3, std::nullopt, {program("helper.exe").text()}}, unproven, false))
            .starts_with("не удалось проверить права доступа клиента Windows TUN service: "));
  CHECK(status(owner).helpers == 1);
}
