#include "service/setup/legacy_records.hpp"

#include "common/base/text.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "service/protocol/receipts.hpp"
#include "service/protocol/record_names.hpp"
#include "service/setup/sessions.hpp"
#include "service/supervisor/run_identity.hpp"
#include "service/tun/record_store.hpp"

namespace setup {
namespace {

using protocol::max_record_size;

bool is_safe_record(const win::Metadata& own) {
  return own.is_plain_file() && own.size > 0 && own.size <= max_record_size;
}

Result<> or_refuse_replacement(std::uint16_t older, const Result<>& check) {
  if (!check) return fail(replacement_refusal(older, check.error().message));
  return {};
}

Result<json::Value> read_marker(const Path& path) {
  const win::Metadata own = TRY(win::link_metadata(path).context("runtime marker недоступен"));
  if (!is_safe_record(own)) return fail("runtime marker небезопасен");
  const std::string text = TRY(win::read_file(path, max_record_size).context("runtime marker не читается"));
  return json::parse(text).context("runtime marker повреждён");
}

// Zero stands for a number that was not recorded.
Result<std::uint64_t> marker_u64_field(const json::Value& run, const std::string& member) {
  if (run[member].is_null()) return 0;
  if (const auto number = run[member].as_u64()) return *number;
  return fail("runtime marker содержит неверное поле {}", member);
}

struct MarkedProcess {
  std::uint64_t pid = 0;
  std::optional<std::uint64_t> started_at;
  std::optional<Path> name;
};

Result<MarkedProcess> read_marked_process(const json::Value& run, const std::string& role) {
  MarkedProcess process;
  process.pid = TRY(marker_u64_field(run, role + "_pid"));
  if (const std::uint64_t time = TRY(marker_u64_field(run, role + "_started_at"))) process.started_at = time;
  if (const auto name = run[role + "_name"].as_string()) process.name = Path(*name);
  return process;
}

Result<> require_ended(const MarkedProcess& process, std::string_view label) {
  if (process.pid == 0) return {};
  if (process.pid > UINT32_MAX) return fail("runtime marker содержит неверный PID ({})", process.pid);
  const bool runs = TRY(supervisor::process_matches_path(process.pid, process.started_at, process.name)
                            .context("{} {} не удалось проверить", label, process.pid));
  if (runs) return fail("{} {} ещё работает", label, process.pid);
  return {};
}

bool liveness_lock_still_held(const json::Value& run) {
  const auto owner_sid = run["owner_sid"].as_string();
  const auto folder = run["cleanup_path"].as_string();
  const auto lock = run["liveness_path"].as_string();
  if (!owner_sid || !folder || !lock || !base::is_sid_text(*owner_sid)) return false;
  const auto stage = supervisor::check_protected_runtime_dir(*owner_sid, Path(*folder));
  return stage && win::same_path(Path(*lock), stage->liveness()) &&
         supervisor::liveness_lock_held(stage->liveness()).value_or(false);
}

Result<> require_marked_run_ended(const Path& path) {
  const json::Value marker = TRY(read_marker(path));
  // The oldest markers were the run itself.
  const json::Value& run = marker["run"].as_object() ? marker["run"] : marker;
  if (TRY(marker_u64_field(run, "supervisor_pid")) == 0) return fail("runtime marker не называет supervisor");
  const MarkedProcess supervisor = TRY(read_marked_process(run, "supervisor"));
  const MarkedProcess core = TRY(read_marked_process(run, "core"));
  TRY(require_ended(supervisor, "supervisor"));
  TRY(require_ended(core, "ядро"));
  if (liveness_lock_still_held(run)) return fail("runtime ещё удерживает liveness lock");
  return {};
}

// A run that is not well formed names nothing that could be probed, and counts as ended.
Result<bool> probe_legacy_run(protocol::ServiceRun run) {
  run.protocol = protocol::current_protocol;
  if (!check_runtime_identity(run, run.owner_sid)) return false;
  return probe_runtime_alive(supervisor::runtime_probe_from_run(run));
}

Result<bool> probe_legacy_run(const protocol::TransitionPendingRun& pending) {
  const auto probe = supervisor::runtime_probe_from_pending(pending);
  return probe ? probe_runtime_alive(*probe) : false;
}

template <class Run>
Result<> require_ended(const std::optional<Run>& run, std::string_view label, std::string_view receipt) {
  if (!run) return {};
  const bool alive = TRY(probe_legacy_run(*run).context("{} {} не удалось проверить", label, receipt));
  if (alive) return fail("{} ссылается на живой {}", receipt, label);
  return {};
}

}  // namespace

Error replacement_refusal(std::uint16_t older, std::string_view detail) {
  return {fmt::format(
      "Не удалось обновить службу Windows TUN: VPN-сеанс прежней версии приложения ещё не завершён. Перезагрузите "
      "компьютер и подключитесь снова (protocol-{}: {})",
      older, detail)};
}

bool barrier_names_live_runtime(const protocol::DurableTransitionBarrier& barrier) {
  const auto& run = barrier.bound_run;
  const auto& pending = barrier.pending_run;
  return (run && process_may_live(run->supervisor_pid, run->supervisor_started_at)) ||
         (run && process_may_live(run->core_pid, run->core_started_at)) ||
         (pending && process_may_live(pending->supervisor_pid, pending->supervisor_started_at));
}

Result<std::optional<json::Value>> read_legacy_receipt(const Path& path, std::uint16_t older, std::string_view label) {
  const std::string receipt = fmt::format("protocol-{} {}", older, label);
  const auto own =
      TRY(win::if_found(win::link_metadata(path).context("не удалось проверить {} перед replacement", receipt)));
  if (!own) return std::nullopt;
  if (!is_safe_record(*own)) return fail("{} небезопасен; replacement отменён", receipt);
  const std::string text = TRY(win::read_file(path, max_record_size).context("не удалось прочитать {}", receipt));
  return std::optional(TRY(json::parse(text).context("{} повреждён", receipt)));
}

Result<> adopt_previous_runtime_marker(const Path& path, std::uint16_t older) {
  return or_refuse_replacement(older, require_marked_run_ended(path));
}

Result<> parse_legacy_transition_completion(const json::Value& receipt, std::uint16_t older) {
  const auto record = TRY(protocol::transition_completion_from_value(receipt).context(
      "legacy Windows TUN transition completion повреждён"));
  return or_refuse_replacement(older, require_ended(record.run, "runtime", "transition completion"));
}

Result<> parse_legacy_start_completion(const json::Value& receipt, std::uint16_t older) {
  const auto record =
      TRY(protocol::start_completion_from_value(receipt).context("legacy Windows TUN start completion повреждён"));
  TRY(or_refuse_replacement(older, require_ended(record.pending_run, "pending supervisor", "start completion")));
  return or_refuse_replacement(older, require_ended(record.run, "runtime", "start completion"));
}

}  // namespace setup
