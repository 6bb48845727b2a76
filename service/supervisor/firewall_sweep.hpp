// Each staged core has a Windows Firewall rule, which a crash or an unfinished stop can leave behind. The sweep removes
// the rules of the cores below the runtime root.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/win/clock.hpp"
#include "common/win/path.hpp"

namespace supervisor {

enum class SweepScope : std::uint8_t {
  retired_only,  // spares the stages whose supervisor lives
  all,
};

// Its PowerShell is ended when it has not finished within `limit`, as measured on `clock`.
Result<> sweep_runtime_firewall_rules(const win::Path& root, SweepScope scope, std::chrono::seconds limit,
                                      base::Clock& clock = win::system_clock());

// Sweeps the retired stages in the background. Requests that arrive during a sweep share one more.
void request_firewall_sweep();
bool firewall_sweep_pending();

}  // namespace supervisor
