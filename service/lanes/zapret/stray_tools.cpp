#include "service/lanes/zapret/stray_tools.hpp"

#include <algorithm>

#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/win/process.hpp"
#include "common/win/service.hpp"

namespace zapret {
namespace {

bool is_bypass_tool(const win::ProcessEntry& process) {
  return base::equals_ignore_ascii_case(process.exe_name, "winws.exe") ||
         base::equals_ignore_ascii_case(process.exe_name, "goodbyedpi.exe");
}

bool await_stop(const win::Service& driver, base::Clock& clock) {
  return base::retry_times(clock, 20, 100ms, [&] {
    const auto status = driver.status();
    return status && status->state == win::RunState::stopped;
  });
}

}  // namespace

void sweep_stray_dpi_tools(base::Clock& clock) {
  const auto processes = win::list_processes();
  if (!processes || std::ranges::any_of(*processes, is_bypass_tool)) return;
  const auto driver = win::open_service("WinDivert", SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!driver) return;
  driver->stop().ignore();  // it may have stopped already
  if (await_stop(*driver, clock)) driver->mark_for_deletion().ignore();
}

}  // namespace zapret
