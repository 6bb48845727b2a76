#include "service/lanes/net_usage/accounting.hpp"

#include "common/base/text.hpp"
#include "service/lanes/net_usage/ranking.hpp"
#include "tests/support/check.hpp"

namespace net_usage {
namespace {

constexpr std::uint64_t second = 10'000'000;
const std::string me = "S-1-5-21-1-1-1-1001";

struct Machine : Processes {
  std::optional<NetUsageProcess> resolve(std::uint32_t pid) const override {
    return running.contains(pid) ? std::optional(running.at(pid)) : std::nullopt;
  }
  std::vector<HostedService> active_services() const override { return services; }
  std::uint64_t system_time() const override { return (100 + elapsed / 1s) * second; }

  // One window of a second, with its answer as "image/service:kbit up:kbit down ...".
  std::string window(const std::vector<Sample>& samples, const std::vector<std::string>& exclude = {}) {
    elapsed += 1s;
    accounting.collect_net_usage(samples, exclude, base::Instant(elapsed));
    std::vector<std::string> apps;
    for (const auto& [image, service, up, down] : accounting.status().apps) {
      apps.push_back(fmt::format("{}{}:{}:{}", image, service ? "/" + *service : "", up / 1000, down / 1000));
    }
    return base::join(apps, " ");
  }

  std::map<std::uint32_t, NetUsageProcess> running;
  std::vector<HostedService> services;
  base::Duration elapsed{};
  Accounting accounting{*this, {1, me}, win::Path(R"(C:\Program Files\Stages)"), {}};
};

TEST_CASE_FIXTURE(Machine, "a user sees their own programs and Windows' services, and nobody else's") {
  const struct {
    std::uint32_t session;
    std::optional<std::string> sid;
    bool shown;
  } cases[] = {
      {1, "s-1-5-21-1-1-1-1001", true},  {0, me, true},           {2, me, false},          {1, std::nullopt, false},
      {1, "S-1-5-21-1-1-1-1002", false}, {0, "S-1-5-18", true},   {1, "S-1-5-18", false},  {0, "S-1-5-20", true},
      {0, "S-1-5-21-1-1-1-1002", false}, {0, "S-1-5-80-7", true}, {0, "S-1-5-80-", false},
  };
  for (const auto& [session, sid, shown] : cases) {
    running[8] = {"a.exe", 0, session, sid};
    CHECK_MESSAGE(window({{8, {8000}}}) == (shown ? "a.exe:64:0" : ""), session, " ", sid.value_or(""));
  }
}

TEST_CASE_FIXTURE(Machine, "a tunnel's core is seen only by the account whose tunnel it serves") {
  const struct {
    std::string_view path;
    bool shown;
  } cases[] = {
      {R"(C:\Program Files\Stages\S-1-5-21-1-1-1-1001\run-1\sing-box.exe)", true},
      {R"(\\?\c:\program files\stages\s-1-5-21-1-1-1-1001\run-1\sing-box.exe)", true},
      {R"(C:\Program Files\Stages\S-1-5-21-1-1-1-1002\run-2\sing-box.exe)", false},
      {R"(C:/Program Files/Stages/S-1-5-21-1-1-1-1002/run-2/xray.exe)", false},
      {R"(C:\Program Files\Stages\sing-box.exe)", false},
      {R"(C:\Program Files\Stages-1\S-1-5-21-1-1-1-1002\sing-box.exe)", true},
      {R"(C:\Windows\System32\svchost.exe)", true},
  };
  for (const auto& [path, shown] : cases) {
    running[8] = {"core.exe", 0, 0, "S-1-5-18", win::Path(path)};
    CHECK_MESSAGE(window({{8, {8000}}}) == (shown ? "core.exe:64:0" : ""), path);
  }
}

TEST_CASE_FIXTURE(Machine, "bytes go to a process only when its ID was its own throughout the window") {
  const std::vector<Sample> traffic = {{8, {8000}}, {12, {9000}}};
  running = {{8, {"old.exe", 98 * second - 1, 1, me}}, {12, {"young.exe", 98 * second, 1, me}}};
  CHECK(window(traffic) == "old.exe:64:0");
  CHECK(window(traffic) == "young.exe:72:0 old.exe:64:0");
  running = {{12, {"heir.exe", 102 * second, 1, me}}};
  CHECK(window(traffic) == "old.exe:64:0");
  CHECK(window(traffic) == "heir.exe:72:0");
}

TEST_CASE_FIXTURE(Machine, "processes fold into programs, with Windows Update apart from the other services") {
  running = {{8, {"игра.exe", 0, 1, me}}, {12, {"ИГРА.exe", 0, 1, me}}, {16, {std::string(129, 'x'), 0, 1, me}}};
  for (const std::uint32_t pid : {20, 24, 28}) running[pid] = {"svchost.exe", 0, 0, "S-1-5-18"};
  services = {{20, "wuauserv"}, {20, "bits"}, {24, "wuauserv"}, {24, "dnscache"}, {8, "bits"}};
  const std::vector<Sample> traffic = {{12, {4000}},      {8, {4000, 1000}}, {16, {99'000}},
                                       {20, {0, 50'000}}, {24, {0, 6000}},   {28, {0, 6000}}};
  CHECK(window(traffic, {"игра"}) == "svchost.exe/windows_update:0:400 svchost.exe:0:96 игра.exe:64:8");
  CHECK(window(traffic, {"Игра.EXE", "svchost.exe"}) == "");
}

TEST_CASE_FIXTURE(Machine, "the answer is the four fastest each way") {
  std::vector<Sample> traffic;
  for (std::uint32_t i = 0; i < 10; ++i) {
    running[100 + i] = {std::string(1, 'j' - i), 0, 1, me};
    traffic.push_back({100 + i, {(i + 10) * 1000, (20 - i) * 1000}});
  }
  CHECK(window(traffic) == "a:152:88 b:144:96 c:136:104 d:128:112 j:80:160 i:88:152 h:96:144 g:104:136");
  CHECK(window({{100, {8000, 8000}}, {101, {7999, 7999}}, {102, {8000, 8000}}}) == "h:64:64 j:64:64");
}

TEST_CASE("a rate neither overflows nor divides by zero") {
  CHECK(bits_per_second(8000, 0ms) == 0);
  CHECK(bits_per_second(UINT64_MAX, 16'000ms) == UINT64_MAX / 2);
  CHECK(bits_per_second(UINT64_MAX, 7999ms) == UINT64_MAX);
}

}  // namespace
}  // namespace net_usage
