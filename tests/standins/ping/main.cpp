// The system's ping.exe as the uninstaller's scripts use it, for its pause: "-n COUNT HOST" sends COUNT echoes a second
// apart, which nobody answers here, and so takes COUNT - 1 seconds. Each start is noted in "ping.calls".
// Fault "hang": once noted, it stands still until the fault is cleared, so that a test advances the scripts' clock.
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/environment.hpp"
#include "tests/standins/controls.hpp"

int wmain() {
  const auto arguments = win::arguments();
  const auto count = arguments.size() == 3 && arguments[0] == L"-n"
                         ? base::parse_integer<DWORD>(base::to_utf8(arguments[1]))
                         : std::nullopt;
  if (!count || *count == 0) {
    fmt::print(stderr, "Bad parameters.\n");
    return 1;
  }
  standin::record_call("ping", {{"count", *count}, {"host", base::to_utf8(arguments[2])}});
  standin::hang_on("ping", "hang");
  for (DWORD echo = 1; echo < *count; ++echo) Sleep(1000);
  return 1;  // no echo came back
}
