// What the program says about itself, without asking the application. Each text ends with a line end.
#pragma once

#include <string>
#include <string_view>

#include "cli/commands/error.hpp"

namespace commands {

std::string_view help_text();
std::string version_line();
// For "bash", "zsh" or "fish".
Outcome<std::string> completion_script(std::string_view shell);

}  // namespace commands
