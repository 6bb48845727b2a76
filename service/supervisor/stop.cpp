#include "service/supervisor/stop.hpp"

#include <algorithm>

#include "common/base/retry.hpp"
#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/json/value.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/script.hpp"
#include "service/supervisor/firewall_sweep.hpp"
#include "service/supervisor/powershell.hpp"
#include "service/supervisor/scripts.hpp"
#include "service/supervisor/stage_removal.hpp"

namespace supervisor {
namespace {

// Far more than the script's own waits, and the removal's retries after it, for both tries of a stop. Without it, a
// hung PowerShell, or a stage of many entries that something holds, would block the service's pipe for ever.
constexpr base::Duration stop_limit = 120s;

// Its failure is the system's bare error.
Result<bool> exists(const Path& path) {
  return TRY(win::if_found(win::link_metadata(path))).has_value();
}

Result<bool> stage_exists(const Stage& stage) {
  return exists(stage.folder).context("не удалось проверить Windows TUN runtime {}", stage.folder);
}

// Whether `holds` still says true after `limit`. An error ends the wait.
Result<bool> outlasts(base::Clock& clock, base::Duration limit, base::Duration pause, const auto& holds) {
  Result<bool> last;
  base::retry_for(clock, limit, pause, [&] { return !(last = holds()).value_or(false); });
  return last;
}

// Whatever stands at the name, a link that the file system follows even when asked for the link itself among it.
Result<bool> holds_entry(const win::HeldFolder& stage, std::string_view name) {
  const auto found = stage.itself(name, FILE_READ_ATTRIBUTES);
  if (found || found.error().code == win::HeldFolder::link_error) return true;
  if (win::is_not_found(found.error())) return false;
  return fail(found.error());
}

// An identity that cannot be read here is left to the script, which will say what is wrong with it.
bool is_malformed_identity(const win::HeldFolder& stage) {
  const auto file = stage.file(identity_name, GENERIC_READ, false);
  if (!file) return false;
  const auto text = win::read_up_to(file->get(), max_stage_record_size + 1);
  return text && text->size() <= max_stage_record_size && !json::parse(*text).value_or(nullptr).as_object();
}

Result<bool> has_whole_proof(const Stage& stage, const win::HeldFolder& held) {
  const bool has_identity =
      TRY(holds_entry(held, identity_name).context("не удалось проверить Windows TUN identity {}", stage.identity()));
  const bool has_lock =
      TRY(holds_entry(held, liveness_name).context("не удалось проверить Windows TUN liveness {}", stage.liveness()));
  return has_identity && has_lock && !is_malformed_identity(held);
}

Result<StopMode> choose_mode(const RuntimeProbe& probe, const Stage& stage, const win::HeldFolder& held) {
  if (TRY(has_whole_proof(stage, held))) return StopMode::verified;
  if (probe.core && probe.core->pid == 0) return fail("Windows TUN marker содержит неполные данные ядра");
  const bool supervisor_runs = TRY(runtime_process_alive(probe.supervisor));
  const bool core_runs = probe.core && TRY(runtime_process_alive(*probe.core));
  const bool locked = TRY(liveness_lock_held(held));
  if (supervisor_runs || core_runs || locked) return fail("неполный Windows TUN proof принадлежит активному runtime");
  return StopMode::residual;
}

// Tells whether the script succeeded.
Result<bool> run_stop_script(const Path& powershell, std::string_view script, base::Clock& clock,
                             base::Instant deadline) {
  const win::Command command = TRY(foundation::powershell_command(powershell, {}, script));
  if (!fits_command_line(command)) return fail("Windows TUN stop script превышает безопасный размер команды");
  const win::Child child = TRY(win::spawn(command).context("powershell failed"));
  const auto exit_code = wait_or_kill(child, deadline - clock.now(), clock);
  if (!exit_code) foundation::append_windows_tun_log("stop: the script was killed at its time limit");
  return exit_code == 0U;
}

// The script has proven the held stage the run's and left nothing of the run running. What it holds is removed here,
// through that hold, where the script would have met links, and names too long for its paths. What stays is noted in
// the stage for the next start. A stage that could not even be listed fails the stop, which keeps the run's records for
// the next try: whether it went is judged by the hold, never by what stands at its path.
Result<> remove_proven_stage(const Stage& stage, HeldStage held, std::string_view owner_sid, base::Clock& clock,
                             base::Instant deadline) {
  Result<> removed = remove_stage(stage, std::move(held), owner_sid, clock, deadline);
  if (removed) return {};
  if (removed.error().code != retained_error) {
    return std::move(removed).context("не удалось удалить Windows TUN runtime {}", stage.folder);
  }
  foundation::append_windows_tun_log("stop: runtime {} retained after a clean stop: {}", stage.folder, removed.error());
  return {};
}

std::string cleanup_detail(const win::HeldFolder& stage) {
  const auto reason = read_cleanup_error(stage);
  return reason ? ": " + *reason : "";
}

// The verified stop proper, whose script and removal end by `deadline`.
Result<> stop_within(const RuntimeProbe& probe, std::string_view expected_sid, base::Clock& clock,
                     base::Instant deadline, base::Instant retries_until) {
  const Stage stage = TRY(resolve_marker_stage(probe));
  if (!base::equals_ignore_ascii_case(expected_sid, probe.owner_sid)) {
    return fail("Windows TUN marker принадлежит другому пользователю");
  }
  if (!TRY(stage_exists(stage))) return {};
  const Path powershell = TRY(foundation::powershell_path());
  if (!win::same_path(Path(probe.supervisor_path), powershell)) {
    return fail("Windows TUN marker содержит неверный supervisor path");
  }

  HeldStage held = TRY(hold_stage(stage).context("не удалось открыть Windows TUN runtime {}", stage.folder));
  const StopMode mode = TRY(choose_mode(probe, stage, held.folder));
  const std::string script = stop_script(mode, stage, expected_sid, probe.supervisor, powershell);
  if (TRY(run_stop_script(powershell, script, clock, deadline))) {
    return remove_proven_stage(stage, std::move(held), expected_sid, clock, std::min(deadline, retries_until));
  }
  // Whatever its path shows now, the stage is there while it is held.
  return fail("не удалось безопасно остановить Windows TUN supervisor {}{}", probe.supervisor.pid,
              cleanup_detail(held.folder));
}

// Whatever fails here, the verified stop follows.
void ask_to_stop(const Stage& stage, base::Clock& clock) {
  if (!base::retry_times(clock, 3, 50ms, [&] { return write_control_token(stage.control(), stop_token, clock); })) {
    return;
  }
  outlasts(clock, 8s, 25ms, [&] { return liveness_lock_held(stage.liveness()); }).ignore();
}

// A supervisor that was never finalized removes the stage itself when it ends. A stop that meets it half way through
// finds no proof to act on, yet all that is needed is to let it finish.
Result<> stop_or_let_finish(const RuntimeProbe& probe, const Stage& stage, base::Clock& clock,
                            base::Instant retries_until) {
  const base::Instant deadline = clock.now() + stop_limit;
  auto stopped = stop_within(probe, probe.owner_sid, clock, deadline, retries_until);
  if (stopped) return {};
  const auto being_removed = [&]() -> Result<bool> {
    return TRY(stage_exists(stage)) && TRY(runtime_process_alive(probe.supervisor));
  };
  outlasts(clock, 5s, 50ms, being_removed).ignore();
  if (!stage_exists(stage).value_or(true)) return {};
  if (runtime_process_alive(probe.supervisor).value_or(true)) return stopped;
  // The first stop failed and the supervisor has ended, yet the stage is still there. For instance, the stop held the
  // folder, so a supervisor that was never finalized could not delete it and left what it could not remove. Whatever
  // the cause, the stage is tried once more, by what it still proves.
  return stop_within(probe, probe.owner_sid, clock, deadline, retries_until);
}

Result<> require_pending_gone(const RuntimeProbe& probe, const Stage& stage, base::Clock& clock) {
  // The lock is released, and the stage can be removed, a moment before the process has ended.
  if (TRY(outlasts(clock, 2s, 50ms, [&] { return runtime_process_alive(probe.supervisor); }))) {
    return fail("pending Windows TUN supervisor остался активен после protected stop");
  }
  if (TRY(exists(stage.folder).context("не удалось повторно проверить pending Windows TUN runtime {}", stage.folder))) {
    return fail("pending Windows TUN runtime сохранил protected stage после stop");
  }
  const Path liveness = stage.liveness();
  if (TRY(exists(liveness).context("не удалось проверить liveness pending Windows TUN runtime {}", liveness))) {
    return fail("pending Windows TUN runtime сохранил liveness после protected stop");
  }
  return {};
}

}  // namespace

Result<> stop_tun_runtime_verified(const RuntimeProbe& probe, std::string_view expected_sid, base::Clock& clock,
                                   base::Instant retries_until) {
  return stop_within(probe, expected_sid, clock, clock.now() + stop_limit, retries_until);
}

Result<> stop_tun_core(const protocol::ServiceRun& run, base::Clock& clock, base::Instant retries_until) {
  TRY(protocol::check_runtime_identity(run, run.owner_sid));
  const base::ScopeExit sweep(request_firewall_sweep);
  const RuntimeProbe probe = runtime_probe_from_run(run);
  // The run may come from a client, so its folder is proven to be a stage before anything is written there.
  const Stage stage = TRY(resolve_marker_stage(probe));
  ask_to_stop(stage, clock);
  TRY(stop_or_let_finish(probe, stage, clock, retries_until));
  if (TRY(outlasts(clock, 5s, 100ms, [&] { return probe_runtime_alive(probe); }))) {
    return fail("Windows TUN supervisor {} не завершился", run.supervisor_pid);
  }
  return {};
}

Result<> stop_pending_runtime(const protocol::TransitionPendingRun& pending, base::Clock& clock,
                              base::Instant retries_until) {
  const base::ScopeExit sweep(request_firewall_sweep);
  const RuntimeProbe probe = TRY(runtime_probe_from_pending(pending));
  const Stage stage = TRY(resolve_marker_stage(probe));
  if (TRY(exists(stage.folder).context("не удалось проверить pending Windows TUN runtime {}", stage.folder))) {
    TRY(stop_or_let_finish(probe, stage, clock, retries_until));
    return require_pending_gone(probe, stage, clock);
  }
  if (TRY(outlasts(clock, 2s, 50ms, [&] { return runtime_process_alive(probe.supervisor); }))) {
    return fail("pending Windows TUN supervisor активен без защищённого stage proof");
  }
  return {};
}

Result<> stop_staged_runtime(const SupervisorLaunch& launch, base::Clock& clock, base::Instant retries_until) {
  const base::ScopeExit sweep(request_firewall_sweep);
  write_control_token(launch.stage.control(), stop_token, clock).ignore();
  return stop_or_let_finish(launch.probe, launch.stage, clock, retries_until);
}

}  // namespace supervisor
