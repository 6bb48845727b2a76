// The work that the window is opened for. The window knows it only by these calls.
#pragma once

#include <functional>
#include <variant>

#include "common/base/result.hpp"
#include "installer/ui/view.hpp"

namespace ui {

using Reporter = std::function<void(Step)>;

struct InstallJob {
  bool is_update = false;
  bool unattended = false;  // begins at once, and closes the window when it ends
  std::function<Result<>(const Choices&, const Reporter&)> install;  // on the worker thread
  std::function<Result<>(const Choices&)> launch;
};

struct UninstallJob {
  bool unattended = false;
  std::function<Result<UninstallDone>(const Choices&, const Reporter&)> uninstall;  // on the worker thread
};

using WindowJob = std::variant<InstallJob, UninstallJob>;

}  // namespace ui
