#include "service/lanes/zapret/zapret.hpp"

#include "common/win/service.hpp"
#include "service/lanes/zapret/checks.hpp"
#include "service/lanes/zapret/stray_tools.hpp"
#include "tests/support/idle_process.hpp"

namespace zapret {
namespace {

using Request = protocol::ZapretStartRequest;

std::string refusal(void (*change)(Request&)) {
  Request request = {.protocol = 35,
                     .lane = 7,
                     .manifest = {R"(C:\manifest.json)", "manifest.json", std::string(64, 'a'), 1},
                     .exclude = {"255.255.255.255", "0.1.2.3", "fe80::1"},
                     .custom = {{"custom-0123abcd"}},
                     .lists = {{"l0123abcd", {}, "general-2"}}};
  change(request);
  return error_of(handle(request));
}

TEST_CASE("a start is refused for its first fault, or else because there is no bypass") {
  CHECK(refusal([](Request&) {}) == "Обход блокировок недоступен в этой сборке");
  CHECK(refusal([](Request& r) { r.protocol = 34; }) == "несовместимая версия Windows TUN service");
  CHECK(refusal([](Request& r) { r.lane = 0; }).contains("устарела"));
  CHECK(refusal([](Request& r) { r.lane = 8; }).contains("устарела"));
  CHECK(refusal([](Request& r) { r.custom[0].id = "custom-0123ABCD"; }).contains("стратегия"));
  CHECK(refusal([](Request& r) { r.lists[0].id = "l0123abc"; }).contains("список сайтов"));
  CHECK(refusal([](Request& r) { r.lists[0].strategy = "a b"; }).contains("список сайтов"));
  CHECK(refusal([](Request& r) { r.exclude = {"x"}; }) == "Адрес VPN-сервера для исключения из обхода указан неверно");
  CHECK(refusal([](Request& r) { r.manifest.size = 196'609; }).contains("размер"));
  for (const char* address : {"224.0.0.1", "127.0.0.2", "0.0.0.0", "::", "::1", "ff02::1", "1.2.3.4/32"}) {
    CHECK_MESSAGE(!parse_exclude_addresses({address}), address);
  }
}

TEST_CASE("the fingerprint is the digest of one exact text") {
  CHECK(!zapret_plan_fingerprint({}, {}));
  CHECK(zapret_plan_fingerprint({{"custom-0123abcd", {{"--a", "я\""}}}}, {{"l0123abcd", {"a.example"}, "s"}}) ==
        "df7c9ecf9394de25");
}

TEST_CASE("the packet driver goes only when no bypass tool runs") {
  const auto is_registered = [] { return win::open_service("WinDivert", SERVICE_QUERY_STATUS).has_value(); };
  MUST(MUST(win::ServiceManager::connect(SC_MANAGER_CREATE_SERVICE))
           .create("WinDivert",
                   {"driver", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"C:\\d.sys"}));
  const Scratch scratch;
  const IdleProcess tool(scratch / "WinWS.exe");
  sweep_stray_dpi_tools();
  CHECK(is_registered());
  CHECK(tool.runs());
  tool.end();
  sweep_stray_dpi_tools();
  CHECK(!is_registered());
}

}  // namespace
}  // namespace zapret
