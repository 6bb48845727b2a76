#include "service/setup/sessions.hpp"

#include "service/foundation/folders.hpp"
#include "service/foundation/process_identity.hpp"
#include "service/lanes/ownership.hpp"
#include "tests/support/idle_process.hpp"

using namespace setup;

TEST_CASE("a live session refuses every uninstall, and an install for another account") {
  const IdleProcess process;
  const std::string me = MUST(foundation::token_user_sid(GetCurrentProcess()));
  const auto named = [&](std::string_view prefix, bool live) {
    return fmt::format(R"("{0}pid":{1},"{0}started_at":{2})", prefix, process.pid(), process.creation_time() + !live);
  };
  const auto run = [&](bool supervisor_lives, bool core_lives, std::string_view sid) {
    return fmt::format(R"({{"owner_sid":"{}",{},{},"new":[]}})", sid, named("supervisor_", supervisor_lives),
                       named("core_", core_lives));
  };
  const auto barrier = [&](bool owner_lives, const std::string& rest) {
    return fmt::format(R"({{"owner":{{{},"owner_sid":"S-1-5-7"}},{}}})", named("", owner_lives), rest);
  };

  const std::string foreign(lanes::tunnel_in_use);
  const std::string own = "Отключите VPN и снимите блокировку интернета, чтобы удалить службу";
  const std::string oversized = "не удалось проверить активную сессию Windows TUN: marker превышает допустимый размер";
  const std::string malformed =
      "не удалось разобрать журнал system-tuning.json службы TUN: missing field `owner_pid` at line 1 column 2";
  struct Row {
    const char* file;
    std::string content;
    std::string at_install;
    std::string at_uninstall;
    std::optional<std::string> caller;
  };
  const Row rows[] = {
      {"runtime.json", R"({"version":9,"run":)" + run(true, false, me) + '}', "", own},
      {"runtime.json", R"({"run":)" + run(false, true, "S-1-5-7") + '}', foreign, foreign},
      {"runtime.json", R"({"run":)" + run(true, true, "someone") + '}', "", own},
      {"runtime.json", R"({"run":)" + run(false, false, "S-1-5-7") + '}'},
      {"runtime.json", std::string(65'537, ' '), oversized, oversized},
      {"transition-barrier.json", barrier(true, R"("bound_run":null)"), foreign, foreign},
      {"transition-barrier.json", barrier(false, R"("bound_run":)" + run(false, true, me)), foreign, foreign},
      {"transition-barrier.json", barrier(false, R"("pending_run":)" + run(true, false, me)), foreign, foreign},
      {"transition-barrier.json", barrier(false, R"("pending_run":null)") + std::string(70'000, ' ')},
      {"system-tuning.json", '{' + named("owner_", true) + '}', "",
       "Остановите игровое ускорение, чтобы удалить службу"},
      {"system-tuning.json", "{}", malformed, malformed},
      {"network-priority.json", '{' + named("owner_", false) + '}', "", "", "S-1-5-7"},
      {"network-priority.json", '{' + named("owner_", true) + '}', std::string(lanes::gaming_in_use),
       std::string(lanes::gaming_in_use), "S-1-5-7"},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    const win::Path path = put_file(MUST(foundation::service_data_file(row.file)), row.content);
    CHECK(error_of(check_sessions_idle(row.caller.value_or(me), Purpose::install)) == row.at_install);
    CHECK(error_of(check_sessions_idle(row.caller.value_or(me), Purpose::uninstall)) == row.at_uninstall);
    MUST(win::delete_file(path));
  }
}
