#include "service/setup/service_wait.hpp"

#include <algorithm>
#include <array>

namespace setup {
namespace {

using base::Duration;
using enum win::RunState;

constexpr Duration start_limit = 15s;
constexpr Duration stop_limit = 30s;
constexpr Duration least_extension = 30s;
constexpr Duration greatest_extension = 45s;

std::string_view state_name(win::RunState state) {
  constexpr std::array names = {"Stopped",         "StartPending", "StopPending", "Running",
                                "ContinuePending", "PausePending", "Paused"};
  return names[std::to_underlying(state) - std::to_underlying(stopped)];
}

std::string exit_code_text(const win::ServiceStatus& status) {
  if (status.exit_code != ERROR_SERVICE_SPECIFIC_ERROR) return fmt::format("Win32({})", status.exit_code);
  return fmt::format("ServiceSpecific({})", status.specific_exit_code);
}

// The pending state on the way to the target, in which a rising checkpoint shows progress.
bool leads_to(win::RunState pending, win::RunState target) {
  return (pending == start_pending && target == running) || (pending == stop_pending && target == stopped);
}

Duration poll_pause(Duration waited) {
  if (waited < 100ms) return 10ms;
  if (waited < 500ms) return 25ms;
  return waited < 2s ? 50ms : 100ms;
}

}  // namespace

// Not base::retry_for: the deadline moves on while the service reports progress, and the pause grows with the wait.
Result<> wait_service_state(const StatusQuery& status, win::RunState target, Duration limit, base::Clock& clock) {
  const base::Instant began = clock.now();
  base::Instant deadline = began + limit;
  const base::Instant hard_limit = deadline + greatest_extension;
  std::optional<std::uint32_t> progress;
  for (;;) {
    const win::ServiceStatus seen = TRY(status());
    if (seen.state == target) return {};
    if (seen.state == stopped) {
      return fail("Windows TUN service остановилась до состояния {}; код завершения: {}", state_name(target),
                  exit_code_text(seen));
    }

    const base::Instant now = clock.now();
    if (leads_to(seen.state, target) && seen.checkpoint > progress) {
      progress = seen.checkpoint;
      const Duration extension = std::clamp(seen.wait_hint, least_extension, greatest_extension);
      deadline = std::clamp(now + extension, deadline, hard_limit);
    }
    if (now >= deadline) {
      return fail("истекло время ожидания Windows TUN service (ожидалось {}, служба осталась в {})", state_name(target),
                  state_name(seen.state));
    }
    clock.sleep(std::min(deadline - now, poll_pause(now - began)));
  }
}

Result<> bring_to_running(const StatusQuery& status, const ServiceOrder& start, base::Clock& clock) {
  switch (const win::RunState state = TRY(status()).state) {
    case running: return {};
    case start_pending: break;
    case stop_pending: TRY(wait_service_state(status, stopped, start_limit, clock)); [[fallthrough]];
    case stopped: TRY(start()); break;
    default: return fail("Windows TUN service имеет состояние {}", state_name(state));
  }
  return wait_service_state(status, running, start_limit, clock);
}

Result<> bring_to_stopped(const StatusQuery& status, const ServiceOrder& stop, base::Clock& clock) {
  switch (TRY(status()).state) {
    case stopped: return {};
    case stop_pending: break;
    case start_pending:
      // It takes no order before it runs, and may well end by itself instead.
      if (auto started = wait_service_state(status, running, stop_limit, clock); !started) {
        return TRY(status()).state == stopped ? Result<>() : started;
      }
      [[fallthrough]];
    default: TRY(stop());
  }
  return wait_service_state(status, stopped, stop_limit, clock);
}

}  // namespace setup
