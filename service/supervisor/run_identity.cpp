#include "service/supervisor/run_identity.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/win/path_key.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/process_identity.hpp"
#include "service/protocol/source_file.hpp"

namespace supervisor {
namespace {

using win::same_path;

bool is_well_formed(const protocol::TransitionPendingRun& run) {
  const auto fits = [](std::string_view text, std::size_t limit = 32'767) {
    return !text.empty() && text.size() <= limit;
  };
  return protocol::is_valid_run_id(run.run_id) && run.supervisor_pid != 0 && run.supervisor_started_at != 0 &&
         protocol::is_plain_name(run.supervisor_name, 128) && fits(run.owner_sid, 184) && fits(run.supervisor_path) &&
         fits(run.cleanup_path) && fits(run.liveness_path) && fits(run.secure_log);
}

// A run and a pending run name these fields alike.
RuntimeProbe probe_of_supervisor(const auto& run) {
  return {.supervisor = {run.supervisor_pid, run.supervisor_started_at, run.supervisor_name},
          .supervisor_path = run.supervisor_path,
          .owner_sid = run.owner_sid,
          .cleanup_path = run.cleanup_path,
          .liveness_path = run.liveness_path};
}

}  // namespace

RuntimeProbe runtime_probe_from_run(const protocol::ServiceRun& run) {
  RuntimeProbe probe = probe_of_supervisor(run);
  probe.core = {run.core_pid, run.core_started_at, run.core_name};
  return probe;
}

Result<RuntimeProbe> runtime_probe_from_pending(const protocol::TransitionPendingRun& pending) {
  TRY(check_pending_run(pending));
  return probe_of_supervisor(pending);
}

Result<> check_pending_run(const protocol::TransitionPendingRun& pending) {
  if (!is_well_formed(pending)) return fail("некорректный pending runtime Windows TUN transition");
  if (!base::is_sid_text(pending.owner_sid)) {
    return fail("pending runtime Windows TUN transition содержит неверный SID");
  }
  const Stage stage = TRY(check_protected_runtime_dir(pending.owner_sid, Path(pending.cleanup_path)));
  const Path powershell = TRY(foundation::powershell_path());
  const bool proven =
      stage.run_id() == pending.run_id && base::equals_ignore_ascii_case(pending.supervisor_name, "powershell.exe") &&
      same_path(Path(pending.supervisor_path), powershell) &&
      same_path(Path(pending.liveness_path), stage.liveness()) && same_path(Path(pending.secure_log), stage.core_log());
  if (!proven) return fail("pending runtime Windows TUN transition содержит неверный protected proof");
  return {};
}

Result<Stage> resolve_marker_stage(const RuntimeProbe& probe) {
  if (probe.cleanup_path.empty() && probe.liveness_path.empty() && probe.owner_sid.empty()) {
    return fail("старый Windows TUN marker не содержит защищённого runtime proof; автоматическая остановка запрещена");
  }
  if (probe.cleanup_path.empty() || probe.liveness_path.empty() || probe.owner_sid.empty()) {
    return fail("Windows TUN marker содержит неполные runtime-данные");
  }
  if (!base::is_sid_text(probe.owner_sid)) return fail("Windows TUN marker содержит некорректный SID");
  Stage stage = TRY(check_protected_runtime_dir(probe.owner_sid, Path(probe.cleanup_path)));
  if (!same_path(stage.liveness(), Path(probe.liveness_path))) {
    return fail("Windows TUN marker содержит неверный liveness path");
  }
  return stage;
}

Result<bool> probe_runtime_alive(const RuntimeProbe& probe) {
  return liveness_lock_held(TRY(resolve_marker_stage(probe)).liveness());
}

Result<bool> check_run_identity(const protocol::ServiceRun& run) {
  TRY(protocol::check_runtime_identity(run, run.owner_sid));
  return probe_runtime_alive(runtime_probe_from_run(run));
}

Result<bool> process_matches_path(std::uint32_t pid, std::optional<std::uint64_t> started_at,
                                  const std::optional<Path>& path) {
  if (started_at && foundation::started_at_another_time(pid, *started_at)) return false;
  const auto live = TRY(foundation::probe_process(pid, path));
  if (!live || (started_at && *started_at != live->creation_time)) return false;
  const std::string name = path ? path->name() : "";
  return name.empty() || base::equals_ignore_ascii_case(Path(live->image_path).name(), name);
}

Result<bool> runtime_process_alive(const RecordedProcess& process) {
  const Path name(process.name);
  return TRY(process_matches_path(process.pid, process.started_at, name)) && !name.name().empty();
}

Result<bool> transition_owner_alive(const protocol::TransitionOwner& owner) {
  if (!TRY(foundation::process_lives(owner.pid, owner.started_at))) return false;
  const auto process = foundation::open_client_process(owner.pid, "владельца Windows TUN transition");
  if (!process) {
    const auto again = foundation::probe_process(owner.pid);
    if (again && !*again) return false;
    return fail(process.error());
  }
  const std::string sid = TRY(foundation::token_user_sid(process->handle.get()));
  return base::equals_ignore_ascii_case(sid, owner.owner_sid) && same_path(process->image_path, Path(owner.path));
}

bool owner_matches_client(const protocol::TransitionOwner& owner, const client::ClientContext& client) {
  return owner.pid == client.pid && owner.started_at == client.created_at &&
         base::equals_ignore_ascii_case(owner.owner_sid, client.user_sid) &&
         same_path(Path(owner.path), client.image_path);
}

}  // namespace supervisor
