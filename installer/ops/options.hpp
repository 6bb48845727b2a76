// The installer's switches.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/ops/installation.hpp"

namespace ops {

struct InstallerOptions {
  std::vector<std::string> launch_args;  // for the application
  std::optional<Path> uninstall_worker;
  std::optional<Path> dir;
  std::optional<Path> verify_payload;
  std::optional<InstallScope> scope;
  bool silent = false;
  bool passive = false;
  bool update = false;
  bool relaunch = false;
  bool uninstall = false;
  bool remove_data = false;
};

// The raw command line is needed because the folder of "/D=" may hold blanks without being quoted.
Result<InstallerOptions> parse_options(std::span<const std::string> arguments, std::string_view command_line);

// Can be answered even for arguments that do not parse.
bool asks_for_silence(std::span<const std::string> arguments);

}  // namespace ops
