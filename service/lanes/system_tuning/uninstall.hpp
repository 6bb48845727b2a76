// What the uninstall needs of the system tuning lane. It runs in a process of its own, once the service is gone.
#pragma once

#include <string_view>

#include "common/win/clock.hpp"

namespace system_tuning {

inline constexpr std::string_view journal_name = "system-tuning.json";

// Puts back whatever the journal still records. The outcome is only logged.
void settle_system_tuning_at_uninstall(base::Clock& clock = win::system_clock());

}  // namespace system_tuning
