#include "service/supervisor/launch.hpp"

#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/token.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/paths.hpp"
#include "service/foundation/script.hpp"
#include "service/protocol/tunnel_checks.hpp"
#include "service/supervisor/powershell.hpp"
#include "service/supervisor/scripts.hpp"
#include "service/supervisor/stage_record.hpp"
#include "service/supervisor/stage_removal.hpp"
#include "service/supervisor/stale_wintun.hpp"

namespace supervisor {
namespace {

std::string random_hex_token() {
  return win::random_hex(16);
}

Result<std::string> core_command_line(const protocol::StartRequest& request, const Stage& stage) {
  auto arguments = TRY(protocol::check_core_config_name(request.engine, request.config.file_name));
  const Path core = stage.folder / request.core.file_name;
  return base::to_utf8(win::command_line({.program = core, .arguments = std::move(arguments)}));
}

Result<LaunchPlan> plan_launch(std::string_view owner_sid, const StagedStart& staged) {
  const protocol::StartRequest& request = staged.request;
  LaunchPlan plan{.request = request, .rule_files = staged.rule_files, .owner_sid = std::string(owner_sid)};
  plan.stage = {TRY(runtime_root()) / owner_sid / request.run_id};
  plan.tokens = {random_hex_token(), random_hex_token(), random_hex_token()};
  plan.core_command_line = TRY(core_command_line(request, plan.stage));
  plan.powershell = TRY(foundation::powershell_path());
  const std::string config = win::read_file(Path(request.config.path), protocol::max_config_size).value_or("");
  plan.stale_tun_pattern = stale_wintun_pattern(request.engine, config);

  const Path folder = foundation::desktop_app_data_dir() / "run";
  plan.bootstrap_error = folder / fmt::format("tun-bootstrap-{}-{}.log", GetCurrentProcessId(), random_hex_token());
  plan.supervisor_file = folder / fmt::format("tun-supervisor-{}-{}.ps1", GetCurrentProcessId(), random_hex_token());
  return plan;
}

Result<> write_supervisor_file(const Path& path, std::string_view script) {
  win::create_directories(path.parent()).ignore();
  const Path temporary = path.parent() / ('.' + path.name() + ".tmp");
  const base::ScopeExit tidy([&] { win::delete_file(temporary).ignore(); });
  TRY(foundation::write_file_durable(temporary, script));
  return foundation::replace_file_with_retry(temporary, path);
}

// The core does whatever its configuration, or a client of its control API, asks of it. So the supervisor, and the
// core, pnputil and C# compiler that it starts, keep of LocalSystem's privileges only what the adapter needs: loading
// its driver, as creating the first adapter and removing a stale device do, and passing through folders, which every
// process of Windows is given. Deleted from the token, none of the others can be enabled again.
constexpr std::string_view core_privileges[] = {"SeChangeNotifyPrivilege", "SeLoadDriverPrivilege"};

Result<win::Handle> core_token() {
  constexpr DWORD access = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;
  const win::Handle own = TRY(win::open_process_token(GetCurrentProcess(), access));
  return win::token_keeping_only(own.get(), core_privileges);
}

// The digest is that of the text that was meant, so that no change to the file can ever be vouched for.
Result<win::Child> start_bootstrap(const LaunchPlan& plan) {
  const std::string script = supervisor_script(plan);
  TRY(write_supervisor_file(plan.supervisor_file, script).context("не удалось подготовить Windows TUN supervisor"));
  win::Command command = TRY(foundation::powershell_command(plan.powershell, {"-ExecutionPolicy", "Bypass"},
                                                            bootstrap_script(plan, win::sha256_hex(script))));
  if (!fits_command_line(command)) return fail("Windows TUN bootstrap превышает безопасный размер команды");
  const win::Handle token = TRY(core_token().context("не удалось ограничить привилегии Windows TUN supervisor"));
  command.token = token.get();
  return win::spawn(command).context("powershell failed");
}

Error explain_handshake_failure(const Error& error, const Path& bootstrap_error) {
  if (const auto reason = read_one_line(bootstrap_error, 200)) return Error{*reason}.within(error.message);
  if (error.code != WAIT_TIMEOUT) return error;
  return {fmt::format("{}: супервизор ещё запускался — антивирус мог задержать проверку ядра, повторите подключение",
                      error)};
}

bool confirms(const WindowsHandshake& handshake, const LaunchPlan& plan, std::uint32_t pid) {
  using win::same_path;
  return handshake.token == plan.tokens.launch && handshake.owner_sid == plan.owner_sid &&
         handshake.supervisor_pid == pid &&
         base::equals_ignore_ascii_case(handshake.supervisor_name, "powershell.exe") &&
         same_path(Path(handshake.supervisor_path), plan.powershell) &&
         same_path(Path(handshake.cleanup_path), plan.stage.folder) &&
         same_path(Path(handshake.liveness_path), plan.stage.liveness()) &&
         same_path(Path(handshake.secure_log), plan.stage.core_log());
}

// The core does not run before the service commits the launch. A stop holds the stage from the runtime root before its
// script runs, and fails if it cannot; so a run whose stage cannot be held, such as one reached through a link above
// the runtime root, could never be stopped, and its barrier would stay. The same hold decides here: the root's before
// the supervisor makes anything in it, the stage's before any core starts.
template <class Held>
Result<Held> as_stop_would(Result<Held> held, const Stage& stage) {
  if (held) return held;
  if (held.error().code == win::HeldFolder::link_error) {
    return fail(
        "Windows TUN runtime {} лежит за ссылкой или точкой подключения, и его нельзя будет безопасно остановить",
        stage.folder);
  }
  return fail(held.error().within(fmt::format("не удалось открыть Windows TUN runtime {}", stage.folder)));
}

Result<RuntimeProbe> shake_hands(const LaunchPlan& plan, const win::HeldFolder& root, const win::Child& child,
                                 base::Clock& clock) {
  const auto handshake = await_supervisor_handshake(plan.stage, child.process.get(), clock);
  if (!handshake) return fail(explain_handshake_failure(handshake.error(), plan.bootstrap_error));
  if (!confirms(*handshake, plan, child.pid)) return fail("Windows TUN supervisor вернул неверный handshake");
  TRY(check_protected_runtime_dir(plan.owner_sid, Path(handshake->cleanup_path)));
  TRY(as_stop_would(hold_stage(root, plan.stage), plan.stage));
  return RuntimeProbe{.supervisor = {child.pid, handshake->supervisor_started_at, handshake->supervisor_name},
                      .supervisor_path = plan.powershell.text(),
                      .owner_sid = plan.owner_sid,
                      .cleanup_path = handshake->cleanup_path,
                      .liveness_path = handshake->liveness_path};
}

// Nothing records a supervisor without an accepted handshake, so nobody would stop it later. It has no core and no
// firewall rule yet. A stage that was there before the launch is another run's. Ours is held below the root that the
// launch holds, so a stage that the stop could not hold is removed all the same wherever the hold reaches it; one that
// even this hold cannot reach, one below a link, stays where the link led, and the log says so.
void abandon(const win::Child& child, const LaunchPlan& plan, const win::HeldFolder& root, bool stage_is_ours,
             base::Clock& clock) {
  wait_or_kill(child, 0ms);
  if (!stage_is_ours) return;
  const auto removal = [&]() -> Result<> {
    HeldStage held = TRY(hold_stage(root, plan.stage));
    return remove_stage(plan.stage, std::move(held), plan.owner_sid, clock, clock.now() + entry_patience);
  };
  if (auto removed = win::unless_missing(removal()); !removed) {
    foundation::append_windows_tun_log("launch: stage {} of an abandoned launch stays: {}", plan.stage.folder,
                                       removed.error());
  }
}

}  // namespace

Result<SupervisorLaunch> launch_tun_supervisor(std::string_view owner_sid, StagedStart staged,
                                               std::string_view core_pin, std::optional<std::string_view> wintun_pin,
                                               base::Clock& clock) {
  const IngressDir ingress = std::move(staged.ingress);
  TRY(protocol::validate_start_request(staged.request, core_pin, wintun_pin));
  const LaunchPlan plan = TRY(plan_launch(owner_sid, staged));
  const win::HeldFolder root = TRY(as_stop_would(win::HeldFolder::open(plan.stage.root()), plan.stage));
  const bool stage_is_ours = !foundation::path_exists(plan.stage.folder).value_or(true);
  const base::ScopeExit tidy([&] {
    win::delete_file(plan.supervisor_file).ignore();
    win::delete_file(plan.bootstrap_error).ignore();
  });

  const win::Child child = TRY(start_bootstrap(plan));
  auto probe = shake_hands(plan, root, child, clock);
  if (!probe) {
    abandon(child, plan, root, stage_is_ours, clock);
    return fail(probe.error());
  }
  return SupervisorLaunch{.probe = std::move(*probe),
                          .stage = plan.stage,
                          .staged_core = plan.stage.folder / plan.request.core.file_name,
                          .staged_config = plan.stage.folder / plan.request.config.file_name,
                          .bootstrap_error = plan.bootstrap_error,
                          .tokens = plan.tokens};
}

}  // namespace supervisor
