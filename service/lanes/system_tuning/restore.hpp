// Putting back everything that a journal records.
#pragma once

#include "common/base/clock.hpp"
#include "service/lanes/system_tuning/journal.hpp"

namespace system_tuning {

// One attempt, in which no failure keeps the other values from being tried. After a success the journal's file is gone;
// after a failure the journal, in memory and on disk, holds what is still owed. The sixtieth failure gives that up, and
// counts as a success.
Result<> restore_system_tuning_values(Journal& journal);

// How long to wait after the attempt that failed last: two seconds at first, doubling up to five minutes.
base::Duration retry_delay(const Journal& journal);

}  // namespace system_tuning
