// Starting a program as the user of the desktop, without administrator rights, from a run that may have them. An
// elevated run is the user's own or that of the administrator whose name the user typed into the prompt; either way a
// program that the user runs in their own session, or that they may change, is no administrator's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/win/spawn.hpp"

namespace ops {

// As this process's child where it has no administrator rights. Otherwise as a child of the session's shell, with the
// shell's token and the environment of its user; nothing where no shell runs on this desktop or it cannot be reached.
Result<std::optional<win::Child>> start_unelevated(win::Command command);

// What a run says that could not do so.
std::string no_desktop_user(std::string_view what);

}  // namespace ops
