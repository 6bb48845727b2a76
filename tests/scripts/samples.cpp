// Writes every script, filled by the service's own code, into the current folder, where the lint parses them.
// The values are as awkward as real ones can be.
#include <string>
#include <vector>

#include "embedded/apply_policies_ps1.hpp"
#include "embedded/remove_policies_ps1.hpp"
#include "embedded/sync_router_marks_ps1.hpp"
#include "service/lanes/qos/script_runner.hpp"
#include "service/supervisor/scripts.hpp"
#include "tests/standins/controls.hpp"

namespace {

struct Sample {
  std::string name;
  std::string script;
};

supervisor::LaunchPlan launch_plan() {
  const win::Path folder(R"(C:\Программы d'Or $x `y "z")");
  const std::string sid = "S-1-5-21-1-2-3-1001";
  const auto file = [&](const std::string& name) {
    return protocol::SourceFile{(folder / name).text(), name, std::string(64, 'a')};
  };
  return {.request = {.core = file("xray.exe"), .config = file("xray-tun.json"), .extra_files = {file("wintun.dll")}},
          .rule_files = {file("rules-1.srs")},
          .owner_sid = sid,
          .stage = {folder / sid / "run-1-a"},
          .powershell = folder / "powershell.exe",
          .core_command_line = R"("C:\a b\xray.exe" run)",
          .supervisor_file = folder / "supervisor.ps1",
          .bootstrap_error = folder / "error.log"};
}

std::vector<Sample> samples() {
  const supervisor::LaunchPlan plan = launch_plan();
  const auto stop = [&](supervisor::StopMode mode) {
    return stop_script(mode, plan.stage, plan.owner_sid, {4, 134'000'000'000'000'001, "powershell.exe"},
                       plan.powershell);
  };
  return {
      {"bootstrap", bootstrap_script(plan, std::string(64, 'a'))},
      {"supervisor", supervisor_script(plan)},
      {"stop-verified", stop(supervisor::StopMode::verified)},
      {"stop-residual", stop(supervisor::StopMode::residual)},
      {"firewall-sweep", firewall_sweep_script(plan.stage.root(), supervisor::SweepScope::retired_only)},
      {"qos-apply", qos::command_text(embedded::apply_policies_ps1)},
      {"qos-remove", qos::command_text(embedded::remove_policies_ps1)},
      {"qos-marks", qos::command_text(embedded::sync_router_marks_ps1)},
  };
}

}  // namespace

int wmain() {
  for (const auto& [name, script] : samples()) {
    if (!standin::put_file(win::Path(name + ".ps1"), script)) return 1;
  }
  return 0;
}
