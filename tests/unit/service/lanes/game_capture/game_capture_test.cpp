#include "service/lanes/game_capture/game_capture.hpp"

#include "service/lanes/game_capture/checks.hpp"
#include "tests/support/idle_process.hpp"

namespace game_capture {
namespace {

using namespace protocol;

TEST_CASE("addresses and ranges") {
  for (const char* text : {"10.0.0.0/8", "10.0.0.1", "10.0.0.0/032", "10.0.0.0/+8"}) {
    CHECK_MESSAGE(is_valid_ipv4_cidr(text), text);
  }
  for (const char* text : {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8/8", "010.0.0.0/8", "::1/8"}) {
    CHECK_MESSAGE(!is_valid_ipv4_cidr(text), text);
  }

  std::vector<AddressRange> many;
  for (std::uint32_t address = 0; address < 512; ++address) many.push_back({address, address});
  CHECK(port_ranges_valid({.addresses = many, .ports = {{9, 9}, {1, 9}}}));
  CHECK(!port_ranges_valid({.excluded = many}));
  CHECK(!port_ranges_valid({.excluded = {{1, 5}, {5, 9}}}));
  CHECK(!port_ranges_valid({.excluded = {{5, 1}}}));
  CHECK(!port_ranges_valid({.ports = {{0, 10}}}));
}

TEST_CASE("an apply is refused for its first fault, or else because there is no capture") {
  const ConsoleDriverSource driver = {{R"(C:\manifest.json)", "manifest.json", std::string(64, 'a'), 1}};
  GameAttachApplyRequest attach = {35, 1, {.driver = driver}};
  ConsoleShareApplyRequest share = {35, 13, {.driver = driver}};
  const IdleProcess core;
  ServiceRun run;
  run.core_pid = core.pid();
  run.core_started_at = core.creation_time();
  CHECK(error_of(handle(attach, run)) == "Подхват запущенной игры недоступен в этой сборке");
  CHECK(error_of(handle(share, run)) == "Режим консоли недоступен в этой сборке");

  ++run.core_started_at;
  CHECK(error_of(handle(attach, run)) == "подхват игры: процесс моста Gaming не найден");
  CHECK(error_of(handle(share, run)) == "режим консоли: процесс моста консоли не найден");

  attach.attach.region_block = {.allowed = std::vector<std::string>{"10.0.0.0/33"}};
  share.capture.phone_targets = {.ports = {{0, 1}}};
  CHECK(error_of(handle(attach, run)).starts_with("подхват игры: некорректные"));
  CHECK(error_of(handle(share, run)).starts_with("режим консоли: некорректные"));

  ++attach.lane;
  ++share.lane;
  CHECK(error_of(handle(attach, run)) == "Служба Quenderwick устарела для подхвата запущенной игры");
  CHECK(error_of(handle(share, run)) == "Служба Quenderwick устарела для режима консоли");
}

}  // namespace
}  // namespace game_capture
