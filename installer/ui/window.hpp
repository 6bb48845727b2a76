// The installer's one window: borderless, drawn by hand, and with its work on a thread of its own.
#pragma once

#include <cstdint>
#include <string>

#include "installer/ui/job.hpp"

namespace ui {

// Returns once the window has closed, with the process's exit code or the failure that it is to report.
Result<std::int32_t> installer_window_run(std::string version, Choices choices, WindowJob job);

}  // namespace ui
