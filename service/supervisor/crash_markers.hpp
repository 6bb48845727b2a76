// Picks from a core's log the few lines that say why it ended.
#pragma once

#include <string_view>
#include <vector>

namespace supervisor {

// At most three lines, in the log's order: the start of the last crash report, else the last fatal line with the end
// of the log, else just its end.
std::vector<std::string_view> scan_core_crash_markers(std::string_view log);

}  // namespace supervisor
