#include "service/supervisor/powershell.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/win/process.hpp"

namespace supervisor {

bool fits_command_line(const win::Command& command) {
  return base::join(command.arguments, " ").size() < 30'000;
}

// The process is waited for a slice at a time, so that the clock is asked in between.
std::optional<std::uint32_t> wait_or_kill(const win::Child& child, base::Duration limit, base::Clock& clock) {
  const HANDLE process = child.process.get();
  const base::Instant deadline = clock.now() + limit;
  while (!win::wait_for(process, std::min(limit, base::Duration(100ms)))) {
    if (clock.now() < deadline) continue;
    TerminateProcess(process, 1);
    win::wait_for(process, 5s);
    return std::nullopt;
  }
  return win::process_exit_code(process).ok();
}

}  // namespace supervisor
