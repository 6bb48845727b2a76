#include "service/supervisor/scripts.hpp"

#include <vector>

#include "common/base/text.hpp"
#include "embedded/bootstrap_ps1.hpp"
#include "embedded/control_wait_ps1.hpp"
#include "embedded/firewall_sweep_ps1.hpp"
#include "embedded/security_ps1.hpp"
#include "embedded/stop_ps1.hpp"
#include "embedded/stop_residual_ps1.hpp"
#include "embedded/stop_verified_ps1.hpp"
#include "embedded/supervisor_ps1.hpp"
#include "embedded/tun_job_cs.hpp"
#include "embedded/verified_stop_cs.hpp"
#include "service/foundation/script.hpp"

namespace supervisor {
namespace {

using foundation::compact_script;
using foundation::fill_script;
using foundation::ScriptValue;

constexpr std::string_view firewall_group = "Quenderwick TUN";
constexpr std::string_view firewall_released = "firewall-released";
constexpr int max_log_bytes = 8 << 20;

std::string firewall_rule(const Stage& stage) {
  return fmt::format("{} {}", firewall_group, stage.run_id());
}

ScriptValue security_helpers(std::string_view owner_sid) {
  return ScriptValue::code(fill_script(embedded::security_ps1, {{"__OWNER_SID__", owner_sid}}));
}

std::string staged_copy_command(const protocol::SourceFile& file, const Stage& stage) {
  return fill_script("Copy-StagedFile __SOURCE__ __TEMPORARY__ __DESTINATION__ __SHA256__;",
                     {{"__SOURCE__", file.path},
                      {"__TEMPORARY__", stage.folder / ('.' + file.file_name + ".tmp")},
                      {"__DESTINATION__", stage.folder / file.file_name},
                      {"__SHA256__", file.sha256}});
}

std::string file_commands(const LaunchPlan& plan) {
  std::vector commands{staged_copy_command(plan.request.config, plan.stage)};
  for (const auto* files : {&plan.request.extra_files, &plan.rule_files}) {
    for (const protocol::SourceFile& file : *files) commands.push_back(staged_copy_command(file, plan.stage));
  }
  return base::join(commands, " ");
}

}  // namespace

std::string supervisor_script(const LaunchPlan& plan) {
  // Without it, Windows PowerShell would read the staged file in the system's ANSI code page. The bootstrap, which
  // decodes the bytes itself, skips it.
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  const Stage& stage = plan.stage;
  const protocol::SourceFile& core = plan.request.core;
  const std::string script = fill_script(embedded::supervisor_ps1,
                                         {{"__SECURITY_HELPERS__", security_helpers(plan.owner_sid)},
                                          {"__CONTROL_WAIT_HELPER__", ScriptValue::code(embedded::control_wait_ps1)},
                                          {"__STAGE_ROOT__", stage.root()},
                                          {"__OWNER_ROOT__", stage.owner_root()},
                                          {"__STAGE_DIR__", stage.folder},
                                          {"__STAGED_BINARY__", stage.folder / core.file_name},
                                          {"__SECURE_LOG__", stage.core_log()},
                                          {"__CONTROL_PATH__", stage.control()},
                                          {"__LIVENESS_PATH__", stage.liveness()},
                                          {"__HANDSHAKE_PATH__", stage.identity()},
                                          {"__READINESS_PATH__", stage.readiness()},
                                          {"__POWERSHELL_PATH__", plan.powershell},
                                          {"__OWNER_SID__", plan.owner_sid},
                                          {"__LAUNCH_TOKEN__", plan.tokens.launch},
                                          {"__COMMIT_TOKEN__", plan.tokens.commit},
                                          {"__FINALIZE_TOKEN__", plan.tokens.finalize},
                                          {"__STOP_TOKEN__", stop_token},
                                          {"__STALE_TUN_PATTERN__", plan.stale_tun_pattern},
                                          {"__CORE_COMMAND_LINE__", plan.core_command_line},
                                          {"__CORE_NAME__", core.file_name},
                                          {"__FIREWALL_RULE__", firewall_rule(stage)},
                                          {"__FIREWALL_GROUP__", firewall_group},
                                          {"__FIREWALL_RELEASED__", firewall_released},
                                          {"__JOB_HELPER__", embedded::tun_job_cs},
                                          {"__BINARY_COMMAND__", ScriptValue::code(staged_copy_command(core, stage))},
                                          {"__FILE_COMMANDS__", ScriptValue::code(file_commands(plan))},
                                          {"__ERROR_PATH__", plan.bootstrap_error},
                                          {"__MAX_LOG_BYTES__", max_log_bytes}});
  return std::string(byte_order_mark) + script;
}

std::string bootstrap_script(const LaunchPlan& plan, std::string_view supervisor_sha256) {
  return fill_script(embedded::bootstrap_ps1, {{"__SECURITY_HELPERS__", security_helpers(plan.owner_sid)},
                                               {"__STAGE_ROOT__", plan.stage.root()},
                                               {"__OWNER_ROOT__", plan.stage.owner_root()},
                                               {"__STAGE_DIR__", plan.stage.folder},
                                               {"__FIREWALL_RULE__", firewall_rule(plan.stage)},
                                               {"__SUPERVISOR_SOURCE__", plan.supervisor_file},
                                               {"__SUPERVISOR_PATH__", plan.stage.script()},
                                               {"__SUPERVISOR_SHA256__", supervisor_sha256},
                                               {"__ERROR_PATH__", plan.bootstrap_error}});
}

// Each mode carries only the code that it needs: both together would not fit on a command line.
std::string stop_script(StopMode mode, const Stage& stage, std::string_view owner_sid,
                        const RecordedProcess& supervisor, const Path& powershell) {
  const bool verified = mode == StopMode::verified;
  const std::string helpers = compact_script(verified ? embedded::stop_verified_ps1 : embedded::stop_residual_ps1);
  return fill_script(compact_script(embedded::stop_ps1),
                     {{"__STAGE_ROOT__", stage.root()},
                      {"__STAGE_NAME__", stage.run_id()},
                      {"__CLEANUP_MODE__", verified ? "verified" : "residual"},
                      {"__OWNER_SID__", owner_sid},
                      {"__FIREWALL_RULE__", firewall_rule(stage)},
                      {"__FIREWALL_RELEASED__", firewall_released},
                      {"__EXPECTED_PID__", supervisor.pid},
                      {"__EXPECTED_STARTED_AT__", supervisor.started_at},
                      {"__EXPECTED_NAME__", supervisor.name},
                      {"__EXPECTED_POWERSHELL__", powershell},
                      {"__MODE_HELPERS__", ScriptValue::code(helpers)},
                      {"__TERMINATE_HELPER__", compact_script(verified ? embedded::verified_stop_cs : "")}});
}

std::string firewall_sweep_script(const Path& root, SweepScope scope) {
  return fill_script(embedded::firewall_sweep_ps1, {{"__STAGE_ROOT__", base::replace_all(root.text(), "/", "\\")},
                                                    {"__RETIRED_ONLY__", scope == SweepScope::retired_only}});
}

}  // namespace supervisor
