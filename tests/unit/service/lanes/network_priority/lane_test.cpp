#include <atomic>
#include <thread>

#include "common/base/scope_exit.hpp"
#include "common/win/file.hpp"
#include "common/win/token.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/lanes/network_priority/network_priority.hpp"
#include "service/lanes/ownership.hpp"
#include "tests/standins/controls.hpp"
#include "tests/support/data_folder.hpp"
#include "tests/support/fake_qos.hpp"
#include "tests/support/lane_client.hpp"
#include "tests/support/manual_clock.hpp"

namespace network_priority {
namespace {

using Request = protocol::NetworkPriorityApplyRequest;
using Status = protocol::NetworkPriorityStatus;
using Lines = QosStore::Lines;

constexpr std::string_view background = "DOPercentageMaxBackgroundBandwidth";
constexpr std::string_view foreground = "DOPercentageMaxForegroundBandwidth";

Request everything() {
  return {35, {{50000, 50100}}, {{3074, 3074}, {3074, 3074}, {27015, 27030}}, true, true, 5'000'000, {{1119, 1119}}};
}

constexpr std::size_t policies_of_everything = 14;
constexpr Status all_held = {.marked_relays = 1,
                             .marked_direct = 2,
                             .marked_discord = 3,
                             .delivery_optimization = true,
                             .upload_limit_bits_per_second = 5'000'000,
                             .exempt_game_tcp = 1,
                             .holding = true};

void set_value(std::string_view name, const win::RegistryValue& value) {
  MUST(MUST(win::RegistryKey::create(HKEY_LOCAL_MACHINE, delivery_key)).write(name, value));
}

void set_value(std::string_view name, DWORD number) {
  set_value(name, win::RegistryValue::from_dword(number));
}

std::optional<DWORD> value_of(std::string_view name) {
  const auto key = win::RegistryKey::open(HKEY_LOCAL_MACHINE, delivery_key);
  const auto value = key ? key->read(name).ok() : std::nullopt;
  return value ? value->dword() : std::nullopt;
}

struct Lane : DataFolder {
  Lane() {
    MUST(win::RegistryKey::create(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Policies\Microsoft\Windows)"));
    win::remove_registry_tree(HKEY_LOCAL_MACHINE, delivery_key).ignore();
    scripts.before_run = [](const Lines& lines, qos::ScriptKind kind) {
      if (kind != qos::ScriptKind::creating) return;
      const Names journalled = names_of(load_network_priority_journal().value().value().policies);
      for (const std::string& line : lines) CHECK(std::ranges::count(journalled, base::split(line, '\t')[0]) != 0);
    };
  }

  Status ask(const Request& request, const LaneClient& client) {
    return MUST(lane->handle(request, client, false)).status;
  }
  Status ask_restore(const LaneClient& client) {
    return MUST(lane->handle(protocol::NetworkPriorityRestoreRequest{35}, client)).status;
  }

  // Repeating a request is how a client learns the outcome.
  template <class Ask>
  static Status settled(Ask ask) {
    Status status;
    REQUIRE(eventually([&] { return !(status = ask()).pending; }));
    return status;
  }
  Status apply(const Request& request) {
    return settled([&] { return ask(request, owner); });
  }
  Status restore() {
    return settled([&] { return ask_restore(owner); });
  }
  Status restore_once() {
    ask_restore(owner);
    clock.next_wake();
    return ask_restore(owner);
  }

  // As after a kill: nothing is undone, and only the disk remembers.
  void restart() {
    lane.emplace(scripts, clock);
    lane->recover_network_priority_at_start();
  }

  void check_all_undone() {
    REQUIRE(eventually([] { return !foundation::lane_activity.network_priority_active; }));
    CHECK(scripts.policy_count() == 0);
    CHECK(!delivery_key_exists());
    CHECK(!exists(folder / journal_name));
  }

  // An adopted owner is known by its token, so its account has to be the real one.
  const LaneClient owner{win::process_user_sid(GetCurrentProcess()).value()};
  FakeQos scripts;
  ManualClock clock;
  std::optional<NetworkPriority> lane{std::in_place, scripts, clock};
};

TEST_CASE("a request is held to its bounds") {
  constexpr std::string_view ports = "Некорректные порты приоритета игры";
  constexpr std::string_view limit = "Некорректный лимит фоновой загрузки";
  const std::pair<Request, std::string_view> cases[] = {
      {{35, {{1024, 31023}}, {{1024, 5119}, {3000, 3000}}, true}, ""},
      {{35, {}, {}, false, false, 1'000'000}, ""},
      {{35, {}, {}, false, false, 1'000'000'000}, ""},
      {{34, {}, {}, true}, "Несовместимая версия службы Quenderwick"},
      {{35, {{3000, 3000}}, {}, true}, ports},
      {{35, {{1024, 31024}}, {}, true}, ports},
      {{35, {}, {{1024, 5120}}, true}, ports},
      {{35, {}, {{2000, 1999}}, true}, ports},
      {{35, {}, std::vector<QosPortRange>(9, {2000, 2000}), true}, ports},
      {{35, {}, {}, false, false, {}, {{1023, 1100}}}, ports},
      {{35, {}, {}, false, true}, "Запрос приоритета игры ничего не включает"},
      {{35, {}, {}, true, false, 999'999}, limit},
      {{35, {}, {}, true, false, 1'000'000'001}, limit},
  };
  for (const auto& [request, error] : cases) CHECK(error_of(build_wanted_set(request)) == error);
}

TEST_CASE_FIXTURE(Lane, "what is applied is undone, however the hold ends") {
  CHECK(apply(everything()) == all_held);
  const Lines lines = scripts.last_run();
  REQUIRE(lines.size() == policies_of_everything);
  CHECK(lines[0] == "Quenderwick Gaming relay 1\tUDP\t50000\t50100\t\t46\t\t\t\t\t127");
  CHECK(lines[4] == "Quenderwick Gaming discord 2\tUDP\t\t\tDiscordCanary.exe\t46\t\t\t\t\t127");
  CHECK(lines[7] == "Quenderwick Gaming lan 2\tTCP\t\t\t\t0\t\t445\t445\texempt\t200");
  CHECK(lines[12] == "Quenderwick Gaming pass 1\tTCP\t1119\t1119\t\t0\t\t\t\texempt\t200");
  CHECK(lines[13] == "Quenderwick Gaming limit\tTCP\t\t\t\t\t5000000\t\t\tgated\t50");
  CHECK(value_of(background) == 10);
  CHECK(value_of(foreground) == 25);

  SUBCASE("on request") {
    CHECK(restore() == Status{});
    CHECK(scripts.last_run().front() == limit_name);
  }
  SUBCASE("when the owner exits") {
    owner.end();
  }
  SUBCASE("at the service's stop") {
    lane->restore_network_priority_at_stop();
    CHECK(!exists(folder / journal_name));
    CHECK(error_of(lane->handle(everything(), owner, false)) == "Служба Quenderwick останавливается");
  }
  SUBCASE("at the next start, when the owner has gone") {
    lane.reset();
    owner.end();
    restart();
  }
  SUBCASE("at the next start, from a damaged journal") {
    put_file(folder / journal_name, base::replace_all(MUST(win::read_file(folder / journal_name)), "TCP", "ICMP"));
    restart();
  }
  SUBCASE("when the owner exits that a restarted service adopted") {
    scripts.store.lock()->policies.clear();
    restart();
    CHECK(apply(everything()) == all_held);
    CHECK(scripts.policy_count() == policies_of_everything);
    CHECK(logged("adopted after a service restart"));
    owner.end();
  }
  check_all_undone();
}

TEST_CASE_FIXTURE(Lane,
                  "a journal that a scanner holds at the start is neither salvaged nor lost, and is undone "
                  "once it reads") {
  set_value(background, 70);
  apply(everything());
  REQUIRE(value_of(background) == 10);
  lane.reset();
  owner.end();
  std::optional<win::Handle> scanner = MUST(win::open_file(folder / journal_name, {.share = 0}));
  restart();

  const LaneClient stranger(LaneClient::other_account);
  CHECK(error_of(lane->handle(everything(), stranger, false)) == lanes::journal_unread);
  CHECK(error_of(lane->handle(protocol::NetworkPriorityRestoreRequest{35}, stranger)) == lanes::journal_unread);
  CHECK((scripts.run_count() == 1 && value_of(background) == 10 && !exists(folder / journal_name + ".bak")));
  for (int attempt = 0; attempt < 6; ++attempt) clock.advance_to_next_wake();
  clock.next_wake();
  CHECK(foundation::lane_activity.network_priority_active);
  CHECK(logged("network priority: journal not read, reading it again in 30 s"));

  scanner.reset();
  clock.advance_to_next_wake();
  REQUIRE(eventually([] { return !foundation::lane_activity.network_priority_active; }));
  CHECK(value_of(background) == 70);
  CHECK(!value_of(foreground));
  CHECK(scripts.policy_count() == 0);
  CHECK(!exists(folder / journal_name));
}

TEST_CASE_FIXTURE(Lane, "requests are answered while a script runs, and the last word counts") {
  scripts.hangs = true;
  CHECK(ask(everything(), owner) == Status{.holding = true, .pending = true});
  REQUIRE(eventually([&] { return scripts.run_count() == 1; }));
  CHECK(ask_restore(owner).pending);
  scripts.hangs = false;
  check_all_undone();
}

TEST_CASE_FIXTURE(Lane, "registry values come back exactly, unless someone else changed them") {
  const Request marks_only = {.protocol = 35, .mark = true};
  SUBCASE("stricter values are left alone") {
    set_value(background, 5);
    set_value(foreground, 0);
    CHECK(apply(marks_only).delivery_optimization);
    CHECK(value_of(background) == 5);
    CHECK(value_of(foreground) == 25);
    CHECK(!apply({.protocol = 35, .upload_limit_bits_per_second = 1'000'000}).delivery_optimization);
    CHECK(value_of(foreground) == 0);
  }
  SUBCASE("a change in between stays") {
    set_value(foreground, 50);
    apply(marks_only);
    set_value(background, 15);
    CHECK(restore() == Status{});
    CHECK(value_of(background) == 15);
    CHECK(value_of(foreground) == 50);
    CHECK(logged("DOPercentageMaxBackgroundBandwidth was changed by someone else"));
  }
  SUBCASE("a value of another type is not touched") {
    set_value(background, win::RegistryValue::from_text(L"7"));
    CHECK(!apply(marks_only).delivery_optimization);
    restore();
    CHECK(MUST(win::RegistryKey::open(HKEY_LOCAL_MACHINE, delivery_key)).read_text(background) == "7");
  }
}

TEST_CASE_FIXTURE(Lane, "a live owner's lane is closed to other accounts and open to its own") {
  const LaneClient stranger(LaneClient::other_account);
  const LaneClient successor(owner.user_sid);
  CHECK(error_of(lane->handle(everything(), owner, true)) == lanes::tunnel_in_use);
  apply(everything());
  CHECK(error_of(lane->handle(everything(), stranger, false)) == lanes::gaming_in_use);
  CHECK(ask_restore(stranger) == Status{});

  settled([&] { return ask(everything(), successor); });
  CHECK(MUST(load_network_priority_journal())->owner_pid == successor.pid);
  owner.end();
  CHECK(ask(everything(), successor) == all_held);
  CHECK(scripts.run_count() == 1);
  successor.end();
  check_all_undone();
}

TEST_CASE_FIXTURE(Lane, "a changed request sends only the difference, and the limit never outlives an exemption") {
  Request request = everything();
  apply(request);
  request.mark_discord = false;
  CHECK(apply(request).marked_discord == 0);
  CHECK(scripts.run_count() == 2);
  CHECK(scripts.policy_count() == policies_of_everything - 3);

  scripts.store.lock()->refused = {"quenderwick gaming pass 2"};
  request.game_tcp_port_ranges.push_back({6112, 6119});
  CHECK(apply(request).upload_limit_bits_per_second == 0);
  CHECK(scripts.last_run().size() == 2);
  CHECK(!scripts.store.lock()->policies.contains("quenderwick gaming limit"));
}

TEST_CASE_FIXTURE(Lane, "a pass that fell short is repaired three times, at a distance") {
  apply(everything());
  scripts.store.lock()->stuck = {"quenderwick gaming limit"};
  Request request = everything();
  request.upload_limit_bits_per_second.reset();
  const Status status = apply(request);
  CHECK(status.stale_upload_limit);
  CHECK(status.stale_policies == 8);

  for (std::size_t runs = 2; runs < 5; ++runs) {
    clock.advance(24s);
    CHECK(!apply(request).retries_exhausted);
    CHECK(scripts.run_count() == runs);
    clock.advance(1s);
    apply(request);
  }
  clock.advance(1h);
  CHECK(apply(request).retries_exhausted);
  CHECK(scripts.run_count() == 5);
}

TEST_CASE_FIXTURE(Lane, "a failing restore is tried eight times and then left for the next start") {
  apply(everything());
  scripts.store.lock()->stuck = {"quenderwick gaming limit"};
  CHECK(restore_once() == Status{.stale_upload_limit = true, .holding = true, .retry_after_secs = 15, .pending = true});
  for (const auto delay : {15s, 30s, 60s, 120s, 240s, 480s, 600s}) CHECK(clock.advance_to_next_wake() == delay);
  CHECK(restore() == Status{.stale_upload_limit = true, .holding = true, .retries_exhausted = true});
  CHECK(scripts.run_count() == 1 + 8);
  CHECK(!foundation::lane_activity.network_priority_active);
  CHECK(MUST(load_network_priority_journal())->policies.size() == 8);

  scripts.store.lock()->stuck.clear();
  SUBCASE("the next start") {
    owner.end();
    restart();
  }
  SUBCASE("or the next hold") {
    apply({.protocol = 35, .mark = true});
    CHECK(scripts.policy_count() == 0);
    restore();
  }
  check_all_undone();
}

TEST_CASE_FIXTURE(Lane, "an apply after a restore that failed halfway makes everything again") {
  apply(everything());
  SUBCASE("the policies were removed") {
    // The power stand-in brings its redirects of the registry with it.
    REQUIRE(LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    standin::set_fault("RegDeleteValueW", ERROR_WRITE_FAULT);
    restore_once();
    standin::set_fault("RegDeleteValueW", "");
    CHECK(scripts.policy_count() == 0);
    CHECK(value_of(background) == 10);
  }
  SUBCASE("the values were put back") {
    scripts.broken = true;
    restore_once();
    CHECK(!value_of(background));
    CHECK(!MUST(load_network_priority_journal())->limits_checked);
    scripts.broken = false;
  }
  CHECK(apply(everything()) == all_held);
  CHECK(scripts.policy_count() == policies_of_everything);
  restore();
  check_all_undone();
}

TEST_CASE_FIXTURE(Lane, "what cannot be journalled is not done, and the status stays true") {
  const win::Path obstacle = folder / journal_name + ".tmp";
  MUST(win::create_directory(obstacle));
  CHECK(apply(everything()) == Status{.holding = true});
  CHECK(scripts.run_count() == 0);
  CHECK(!delivery_key_exists());

  MUST(win::remove_empty_directory(obstacle));
  clock.advance(25s);
  CHECK(apply(everything()) == all_held);
  MUST(win::create_directory(obstacle));
  Request faster = everything();
  faster.upload_limit_bits_per_second = 9'000'000;
  CHECK(apply(faster) == all_held);
}

TEST_CASE_FIXTURE(Lane, "a journal left in the middle of a change is adopted as what was wanted last") {
  apply(everything());
  Journal journal = *MUST(load_network_priority_journal());
  PolicySpec faster = journal.policies.back();
  faster.throttle = 9'000'000;
  journal.policies.push_back(faster);
  journal.policies.push_back({.name = "Quenderwick Gaming direct 7", .prefix = "5.6.7.0/24"});
  scripts.store.lock()->policies["quenderwick gaming direct 7"];
  MUST(write_network_priority_journal(journal));
  restart();
  CHECK(eventually([&] { return logged("upload limit 9000000 bit/s"); }));
  CHECK(scripts.policy_count() == policies_of_everything);
}

TEST_CASE_FIXTURE(Lane, "a stop reads on a journal that a scanner holds, as its pauses fall due, and never spins") {
  // A restore given up leaves the journal on disk, and the next apply reads it again.
  apply(everything());
  scripts.store.lock()->stuck = {"quenderwick gaming limit"};
  restore_once();
  for (int retry = 0; retry < 7; ++retry) clock.advance_to_next_wake();
  REQUIRE(restore().retries_exhausted);
  scripts.store.lock()->stuck.clear();
  std::optional<win::Handle> scanner = MUST(win::open_file(folder / journal_name, {.share = 0}));
  REQUIRE(ask(everything(), owner).pending);
  clock.advance_to_next_wake();
  REQUIRE(eventually([&] { return logged("network priority: journal not read, reading it again in 2 s"); }));
  clock.next_wake();  // the worker waits for that read

  const std::size_t sleeps_before = clock.sleeps();
  const auto read_at_stop = [&] { return logged("network priority: journal not read, reading it again in 4 s"); };
  std::atomic<bool> stopped = false;
  std::jthread stop([&] {
    lane->restore_network_priority_at_stop();
    stopped = true;
  });
  // Should a check fail while the stop still waits, nobody else would move the clock for it.
  const base::ScopeExit release_stop([&] {
    while (!stopped) {
      clock.advance(1h);
      std::this_thread::yield();
    }
  });
  // The stop reads it at once, and puts the next read off further, past the pause that was due before it. A worker
  // that went round without waiting would show as waits beyond counting.
  REQUIRE(eventually([&] { return clock.sleeps() - sleeps_before >= 2; }));  // the stop's and the worker's
  clock.advance(2s);
  CHECK(eventually([&] { return read_at_stop() || clock.sleeps() - sleeps_before > 100; }));
  CHECK(clock.sleeps() - sleeps_before < 10);
  REQUIRE(read_at_stop());

  SUBCASE("for as long as the stop waits, and leaves it for the next start") {
    while (!stopped) clock.advance_to_next_wake();
    stop.join();
    CHECK(logged("restore at stop did not finish in time"));
    CHECK(clock.next_wake() > 0s);  // the worker waits for its next read
    CHECK(clock.sleeps() - sleeps_before < 10);
    lane.reset();
    CHECK(exists(folder / journal_name));
  }
  SUBCASE("and undoes it once it reads") {
    scanner.reset();
    clock.advance(2s);
    stop.join();
    CHECK(!logged("restore at stop did not finish in time"));
    check_all_undone();
  }
}

TEST_CASE_FIXTURE(Lane, "the stop cuts a retry's wait short, and itself waits twenty seconds") {
  apply(everything());
  scripts.broken = true;
  restore_once();
  scripts.hangs = true;
  std::jthread stop([&] { lane->restore_network_priority_at_stop(); });
  REQUIRE(eventually([&] { return scripts.run_count() == 3; }));
  CHECK(clock.advance_to_next_wake() == 20s);
  stop.join();
  CHECK(logged("restore at stop did not finish in time"));
  lane.reset();
  CHECK(exists(folder / journal_name));
}

}  // namespace
}  // namespace network_priority
