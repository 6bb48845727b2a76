#include "installer/ops/folder.hpp"

#include <knownfolders.h>

#include <thread>
#include <type_traits>

#include "common/win/digest.hpp"
#include "common/win/environment.hpp"
#include "common/win/final_folder.hpp"
#include "tests/support/scratch.hpp"

using win::Path;

// As the run judges it, through its door: the programs of these tests run elevated.
bool lies_in_program_files(const char* named) {
  const auto settled = ops::settle(Path(named));
  return settled && ops::require_program_files_dir(*settled).has_value();
}

// What trusts the door's answer takes only what the door made: a name as a user wrote it does not reach it.
static_assert(!std::is_constructible_v<ops::SettledFolder, Path> && !std::is_convertible_v<Path, ops::SettledFolder>);
static_assert(!std::is_invocable_v<decltype(ops::require_program_files_dir), const Path&>);
static_assert(!std::is_invocable_v<decltype(ops::same_settled_place), const Path&, const Path&>);
static_assert(!std::is_constructible_v<ops::Installation, Path, ops::InstallScope>);

TEST_CASE("a folder for all users has to end up inside Program Files") {
  for (const char* inside : {R"(C:\Program Files)", R"(c:/program files/new/deeper/)", R"(C:\Program Files (x86)\new)",
                             R"(C:\absent\..\Program Files\.\new)", R"(\\?\C:\Program Files\new)"}) {
    CHECK_MESSAGE(lies_in_program_files(inside), inside);
  }
  for (const char* outside :
       {R"(C:\Program Files2)", R"(C:\Program Files\..\new)", R"(C:\Program Files\a\..\..\new)",
        R"(\\?\C:\Program Files\..\new)", R"(C:\Program Files/../new)", R"(C:\)", R"(C:\Program Files \new)"}) {
    CHECK_MESSAGE(!lies_in_program_files(outside), outside);
  }
}

TEST_CASE("an install folder is made absolute, where that has one meaning") {
  CHECK(MUST(ops::validate_install_dir(Path("new"))).text() == R"(C:\new)");
  CHECK(error_of(ops::validate_install_dir(Path())) == "Не указан каталог установки");
  CHECK(error_of(ops::validate_install_dir(Path("C:new"))) == "Требуется абсолютный путь каталога: C:new");
}

TEST_CASE("the lock is the same however the folder is written") {
  const Scratch scratch;
  std::optional lock = MUST(ops::lock_install_directory(scratch / "new"));
  const win::Event other_taken, same_taken;
  const std::jthread rival([&] {
    if (ops::lock_install_directory(scratch / "other")) other_taken.set();
    if (ops::lock_install_directory(scratch / "x/../NEW/")) same_taken.set();
  });
  CHECK(win::wait_for(other_taken.get(), 60s));
  CHECK(!win::wait_for(same_taken.get(), 300ms));
  lock.reset();
  CHECK(win::wait_for(same_taken.get(), 60s));
}

// A run without elevation keeps its lock in its account's local application data, where this one meets it.
TEST_CASE("an elevated run waits for a run without elevation on the same folder") {
  const Scratch scratch;
  const Path dir = scratch / "users";
  const Path locks = MUST(win::known_folder(FOLDERID_LocalAppData)) / "QuenderwickLocks";
  const std::string key = win::normalize_path_key(MUST(win::final_folder(dir)).path);
  std::optional unelevated =
      MUST(win::lock_file(locks, "installer-" + win::sha256_hex(key).substr(0, 24) + ".lock", 1s));
  const win::Event taken;
  const std::jthread elevated([&] {
    if (ops::lock_install_directory(dir)) taken.set();
  });
  CHECK(!win::wait_for(taken.get(), 300ms));
  unelevated.reset();
  CHECK(win::wait_for(taken.get(), 60s));
}

TEST_CASE("an installation is known by its application or its record, as files") {
  const Scratch scratch;
  MUST(win::create_directories(scratch / "folder only" / "quenderwick-desktop.exe"));
  put_file(scratch / "record only" / ".quenderwick-installed-files.json", "");
  put_file(scratch / "application only" / "quenderwick-desktop.exe", "");
  CHECK(!ops::confirm_installation(scratch / "folder only"));
  CHECK(ops::confirm_installation(scratch / "record only"));
  CHECK(ops::confirm_installation(scratch / "application only"));
  CHECK(error_of(ops::require_installation(scratch / "folder only")) ==
        "В каталоге " + (scratch / "folder only").text() + " не найдена подтверждённая установка Quenderwick VPN");
}
