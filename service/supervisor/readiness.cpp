#include "service/supervisor/readiness.hpp"

#include <algorithm>

#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "service/foundation/log.hpp"
#include "service/supervisor/crash_markers.hpp"
#include "service/supervisor/stage_record.hpp"
#include "service/supervisor/stop.hpp"

namespace supervisor {
namespace {

using foundation::append_windows_tun_log;

// A failing supervisor may not have written its reason yet, or the bootstrap may have emptied the file to repeat it.
std::string take_bootstrap_detail(const Path& path, base::Clock& clock) {
  const auto detail = base::retry_for(clock, 400ms, 50ms, [&] { return read_one_line(path, 300); });
  win::delete_file(path).ignore();
  return detail.value_or("");
}

Result<std::string> read_tail(const Path& path, std::uint64_t length) {
  const win::Handle file = TRY(win::open_file(path));
  const std::uint64_t size = TRY(win::metadata(file.get())).size;
  TRY(win::seek(file.get(), size - std::min(size, length)));
  return win::read_up_to(file.get(), length);
}

std::string core_detail(const Stage& stage) {
  const std::string log = base::to_utf8_lossy(read_tail(stage.core_log(), 65'536).value_or(""));
  std::vector<std::string> lines;
  for (const std::string_view line : scan_core_crash_markers(log)) lines.push_back(base::collapse_white_space(line));
  return std::string(base::first_chars(base::join(lines, " | "), 500));
}

Error explain_readiness_failure(const Error& error, const SupervisorLaunch& launch, base::Clock& clock) {
  const std::string bootstrap = take_bootstrap_detail(launch.bootstrap_error, clock);
  const std::string core = core_detail(launch.stage);
  std::string message = error.message;
  if (!bootstrap.empty()) message += ": " + bootstrap;
  if (!core.empty() && (bootstrap.empty() || !core.contains(bootstrap))) message += ": " + core;
  append_windows_tun_log("supervisor: readiness не получен: {}", message);
  return {message};
}

Result<WindowsReadiness> commit_and_wait(const SupervisorLaunch& launch, base::Clock& clock) {
  TRY(write_control_token(launch.stage.control(), launch.tokens.commit, clock));
  append_windows_tun_log("supervisor: ожидание readiness.json в {}", launch.stage.readiness());
  auto readiness = await_readiness_record(launch.stage, clock);
  if (!readiness) return fail(explain_readiness_failure(readiness.error(), launch, clock));
  append_windows_tun_log("supervisor: readiness подтверждён (ядро PID {})", readiness->core_pid);
  return readiness;
}

bool confirms(const WindowsReadiness& readiness, const SupervisorLaunch& launch) {
  return readiness.token == launch.tokens.launch && readiness.core_pid != 0 && readiness.core_started_at != 0 &&
         base::equals_ignore_ascii_case(readiness.core_name, launch.staged_core.name());
}

protocol::ServiceRun build_run(const SupervisorLaunch& launch, const WindowsReadiness& readiness) {
  const RuntimeProbe& probe = launch.probe;
  return {.protocol = protocol::current_protocol,
          .run_id = launch.stage.run_id(),
          .supervisor_pid = probe.supervisor.pid,
          .supervisor_started_at = probe.supervisor.started_at,
          .supervisor_name = probe.supervisor.name,
          .supervisor_path = probe.supervisor_path,
          .owner_sid = probe.owner_sid,
          .cleanup_path = probe.cleanup_path,
          .liveness_path = probe.liveness_path,
          .secure_log = launch.stage.core_log().text(),
          .core_pid = readiness.core_pid,
          .core_started_at = readiness.core_started_at,
          .core_name = readiness.core_name};
}

auto give_up(const SupervisorLaunch& launch, const Error& cause, base::Clock& clock) {
  const auto stopped = stop_staged_runtime(launch, clock);
  return stopped ? fail(cause) : fail("{}; аварийная очистка не удалась: {}", cause, stopped.error());
}

}  // namespace

Result<protocol::ServiceRun> await_core_readiness(const SupervisorLaunch& launch, base::Clock& clock) {
  const auto readiness = commit_and_wait(launch, clock);
  if (!readiness) return give_up(launch, readiness.error(), clock);
  if (!confirms(*readiness, launch)) {
    stop_staged_runtime(launch, clock).ignore();
    return fail("Windows TUN supervisor вернул неверное подтверждение ядра");
  }
  protocol::ServiceRun run = build_run(launch, *readiness);
  if (const auto trusted = protocol::check_runtime_identity(run, launch.probe.owner_sid); !trusted) {
    return give_up(launch, trusted.error(), clock);
  }
  return run;
}

}  // namespace supervisor
