#include "service/foundation/folders.hpp"
#include "service/foundation/install_error.hpp"
#include "service/foundation/log.hpp"
#include "tests/support/scratch.hpp"

using namespace foundation;

TEST_CASE("the service log is moved aside only above its limit") {
  const Path log = put_file(MUST(service_data_file("service.log")), std::string(524'288, 'x'));
  append_service_log("first {}", 1);
  CHECK(!exists(log + ".old"));
  append_service_log("second {}");
  CHECK(MUST(win::read_file(log + ".old")).ends_with("] first 1\n"));
  CHECK(MUST(win::read_file(log)).substr(11) == "] second {}\n");
}

TEST_CASE("the tunnel log is emptied within 64 lines of outgrowing its limit") {
  const Path log = put_file(desktop_app_data_dir() / "logs" / "windows-tun.log", std::string(524'289, 'x'));
  for (int line = 0; line < 64; ++line) append_windows_tun_log("line");
  const std::string text = MUST(win::read_file(log));
  CHECK(text.size() <= 64 * sizeof "[00:00:00.000] line");
  CHECK(text.substr(13, 7) == "] line\n");
}

TEST_CASE("an install error is cut at a character, told from an older one, and never reached through a planted link") {
  const Scratch scratch;
  const Path victim = put_file(scratch / "victim", "precious");
  const Path planted = MUST(program_data_dir()) / "QuenderwickTunService.install-error.tmp";
  REQUIRE(CreateHardLinkW(planted.c_str(), victim.c_str(), nullptr));

  write_install_error(std::string(8191, 'x') + "я");
  CHECK(MUST(win::read_file(victim)) == "precious");
  const auto before = read_install_errors();
  REQUIRE(before.size() == 2);
  CHECK(before[1].text == std::string(8191, 'x'));
  CHECK(!find_new_install_error(before));

  write_install_error(" отказ\n");
  CHECK(install_exit_message(1, find_new_install_error(before)) ==
        "установка Windows TUN service завершилась с кодом 1: отказ");
  clear_install_errors();
  CHECK(install_exit_message(1, find_new_install_error(before)).ends_with("с кодом 1"));
  const Path report = planted.parent() / "QuenderwickTunService.install-error.txt";
  REQUIRE(CreateHardLinkW(report.c_str(), victim.c_str(), nullptr));  // a second name is no report of ours
  CHECK(read_install_errors().empty());
  clear_install_errors();
  CHECK((MUST(win::read_file(victim)) == "precious" && !exists(report)));
  CHECK(install_exit_message(0xC0000409, {}).contains("3221226505 (0xC0000409): установщик аварийно завершился"));
  const std::string log = MUST(win::read_file(desktop_app_data_dir() / "logs" / "windows-tun.log"));
  CHECK(log.contains("] install: установщик завершился с кодом 1: отказ\n"));
  CHECK(log.contains("] install: установщик завершился с кодом 1 без отчёта\n"));
  CHECK(log.contains("] install: установщик завершился с кодом 3221226505 (0xC0000409) без отчёта\n"));
}
