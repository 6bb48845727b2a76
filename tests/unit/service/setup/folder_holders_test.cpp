#include "service/setup/folder_holders.hpp"

#include "tests/support/check.hpp"

using namespace setup;

// Under Wine the Restart Manager knows no process, so only the words are shown here.
TEST_CASE("a folder that a process keeps from being renamed names that process for the administrator") {
  const win::FileHolder holders[] = {{42, "Сканер"}, {7, "notepad.exe"}};
  CHECK(describe_holders(holders) == "; файлы в нём держат открытыми: Сканер (PID 42), notepad.exe (PID 7)");
  CHECK(describe_holders({}) == "; кто держит его или его файлы открытыми, узнать не удалось");
  CHECK(describe_holders({}, "Access is denied.") ==
        "; кто держит его или его файлы открытыми, узнать не удалось: Access is denied.");
}
