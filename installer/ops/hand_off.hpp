// Passing the work on to another process of this same program. Both give the code that this one is to exit with.
#pragma once

#include <cstdint>

#include "common/win/own_image.hpp"
#include "installer/ops/options.hpp"

namespace ops {

// `handing_back_the_start`: the copy leaves the start of the application to this process, which waits to do it.
enum class Relaunch { plain, handing_back_the_start };

// Runs it again with the same arguments and administrator rights, and waits for it. Such a copy never asks again.
Result<std::int32_t> relaunch_elevated(const Path& own_exe, Relaunch relaunch = Relaunch::plain);
// True in a copy that was asked to hand the start back.
bool hands_back_the_start();

// Has a temporary copy remove the installation, of which this very file may be a part. Only a silent run waits.
Result<std::int32_t> hand_off_uninstall(const Installation& target, const InstallerOptions& options,
                                        win::OwnImage image);

}  // namespace ops
