// The scripts of "scripts/", filled as they are run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/supervisor/firewall_sweep.hpp"
#include "service/supervisor/launch.hpp"

namespace supervisor {

// Everything that is decided about a launch before anything is written or started.
struct LaunchPlan {
  protocol::StartRequest request;  // with the paths of the ingress folder
  std::vector<protocol::SourceFile> rule_files;
  std::string owner_sid;
  Stage stage;
  Path powershell;
  std::string core_command_line;
  std::string stale_tun_pattern;
  Path supervisor_file;  // from which the bootstrap installs the supervisor
  Path bootstrap_error;
  LaunchTokens tokens;
};

// The bytes of the supervisor's file.
std::string supervisor_script(const LaunchPlan& plan);
std::string bootstrap_script(const LaunchPlan& plan, std::string_view supervisor_sha256);

enum class StopMode : std::uint8_t {
  verified,  // the stage proves whose it is, so its supervisor may be killed
  residual,  // the proof is incomplete, and nothing of the run is alive
};

std::string stop_script(StopMode mode, const Stage& stage, std::string_view owner_sid,
                        const RecordedProcess& supervisor, const Path& powershell);

std::string firewall_sweep_script(const Path& root, SweepScope scope);

}  // namespace supervisor
