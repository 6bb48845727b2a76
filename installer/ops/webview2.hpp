// The WebView2 runtime, in which the desktop application draws its interface.
#pragma once

#include "installer/ops/installation.hpp"
#include "installer/ops/progress.hpp"

namespace ops {

// A runtime that only the current user has does not count for all users.
bool webview2_installed(InstallScope scope);

// Downloads Microsoft's bootstrapper, makes sure that it is Microsoft's, and runs it.
Result<> install_webview2(InstallScope scope, const ProgressReporter& report);

}  // namespace ops
