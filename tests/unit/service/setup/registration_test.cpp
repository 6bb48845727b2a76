#include "service/setup/registration.hpp"

#include "service/setup/service_wait.hpp"
#include "tests/support/check.hpp"
#include "tests/support/fake_clock.hpp"

using namespace setup;
using enum win::RunState;

namespace {

// Reports these statuses, one for each query, and the last one from then on.
StatusQuery scripted(std::vector<win::ServiceStatus> statuses) {
  return [statuses, next = 0UZ]() mutable -> Result<win::ServiceStatus> {
    return statuses[std::min(next++, statuses.size() - 1)];
  };
}

}  // namespace

TEST_CASE("a starting or stopping service earns time by progress only, and within a hard limit") {
  struct Row {
    win::RunState pending;
    win::RunState target;
    base::Duration limit;
    base::Duration hint;
    std::uint32_t progress_per_poll;
    std::int64_t waited_ms;
  };
  const Row rows[] = {
      {start_pending, running, 15s, 20s, 0, 30'000},
      {start_pending, running, 15s, 40s, 0, 40'000},
      {start_pending, running, 15s, 90s, 0, 45'000},
      {start_pending, running, 15s, 20s, 1, 60'000},
      // A stop that tries a failed step again shows it, and an uninstall waits for it to end.
      {stop_pending, stopped, 30s, 20s, 0, 30'000},
      {stop_pending, stopped, 30s, 20s, 1, 75'000},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    FakeClock clock;
    win::ServiceStatus status{.state = row.pending, .wait_hint = row.hint};
    const auto query = [&]() -> Result<win::ServiceStatus> {
      return status.checkpoint += row.progress_per_poll, status;
    };
    const auto [target, left_in] =
        row.target == running ? std::pair("Running", "StartPending") : std::pair("Stopped", "StopPending");
    CHECK(error_of(wait_service_state(query, row.target, row.limit, clock)) ==
          fmt::format("истекло время ожидания Windows TUN service (ожидалось {}, служба осталась в {})", target,
                      left_in));
    CHECK(clock.elapsed().count() == row.waited_ms);
  }
}

TEST_CASE("an order is given once, and only to a service that can take it") {
  const win::ServiceStatus failed{.state = stopped, .exit_code = 1066, .specific_exit_code = 1};
  struct Row {
    decltype(&bring_to_running) bring;
    std::vector<win::ServiceStatus> statuses;
    int orders;
    std::string error;
  };
  const Row rows[] = {
      {bring_to_running, {{running}}, 0},
      {bring_to_running, {{start_pending}, {running}}, 0},
      {bring_to_running, {{stop_pending}, {stop_pending}, {stopped}, {start_pending}, {running}}, 1},
      {bring_to_running, {{paused}}, 0, "Windows TUN service имеет состояние Paused"},
      {bring_to_running,
       {{stopped}, {start_pending}, failed},
       1,
       "Windows TUN service остановилась до состояния Running; код завершения: ServiceSpecific(1)"},
      {bring_to_stopped, {{stopped}}, 0},
      {bring_to_stopped, {{stop_pending}, {stopped}}, 0},
      {bring_to_stopped, {{start_pending}, {running}, {stop_pending}, {stopped}}, 1},
      {bring_to_stopped, {{start_pending}, {start_pending}, failed}, 0},
      {bring_to_stopped,
       {{running}},
       1,
       "истекло время ожидания Windows TUN service (ожидалось Stopped, служба осталась в Running)"},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    FakeClock clock;
    int orders = 0;
    CHECK(error_of(row.bring(scripted(row.statuses), [&] { return ++orders, Result<>(); }, clock)) == row.error);
    CHECK(orders == row.orders);
  }
}

TEST_CASE("a registration is current only with the very command line and account") {
  const auto matches = [](const wchar_t* line, const char* account, const char* exe,
                          DWORD start = SERVICE_DEMAND_START) {
    return service_config_matches({"", SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, line, account},
                                  Path(exe));
  };
  CHECK(matches(LR"(c:\A.EXE --service)", "localsystem", R"(C:\a.exe)"));
  CHECK(matches(LR"("C:\a b.exe" --service)", "LocalSystem", R"(C:\a b.exe)"));
  CHECK(!matches(LR"(C:\a b.exe --service)", "LocalSystem", R"(C:\a b.exe)"));
  CHECK(!matches(LR"("C:\a.exe" --service)", "LocalSystem", R"(C:\a.exe)"));
  CHECK(!matches(LR"(C:\a.exe --service)", R"(NT AUTHORITY\SYSTEM)", R"(C:\a.exe)"));
  CHECK(!matches(LR"(C:\a.exe --service)", "LocalSystem", R"(C:\a.exe)", SERVICE_AUTO_START));
}
