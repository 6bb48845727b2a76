// How a mode that has not failed ends.
#pragma once

#include <cstdint>

namespace setup {

enum class ExitCode : std::uint16_t { done = 0, restart_required = 3010 };

}  // namespace setup
