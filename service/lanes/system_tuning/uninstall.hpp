// What the uninstall needs of the system tuning lane. It runs in a process of its own, once the service is gone.
#pragma once

#include "common/win/clock.hpp"
#include "service/lanes/system_tuning/journal.hpp"

namespace system_tuning {

// Puts back whatever the journal still records. The outcome is only logged.
void settle_system_tuning_at_uninstall(base::Clock& clock = win::system_clock());

}  // namespace system_tuning
