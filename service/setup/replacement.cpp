#include "service/setup/replacement.hpp"

#include "common/base/retry.hpp"
#include "common/win/clock.hpp"
#include "common/win/console.hpp"
#include "common/win/file.hpp"
#include "service/foundation/log.hpp"
#include "service/setup/filters.hpp"
#include "service/setup/legacy_records.hpp"
#include "service/setup/registration.hpp"
#include "service/setup/tunnel_records.hpp"
#include "service/wfp/transition_filters.hpp"

namespace setup {
namespace {

using foundation::append_service_log;
using enum RecordFile;

Result<> remove_record(RecordFile file) {
  return tun::system_record_files().remove(file);
}

Result<bool> any_record_exists() {
  for (const RecordFile file : {transition_barrier, transition_completion, start_completion, runtime_marker}) {
    if (TRY(record_exists(file))) return true;
  }
  return false;
}

// One that cannot start has its records judged as they are.
Result<> let_older_service_recover(std::uint16_t older) {
  if (const auto started = start_service_and_wait(); !started) {
    win::write_notice(fmt::format("Quenderwick: protocol-{} Windows TUN service не запустилась для recovery: {}", older,
                                  started.error()));
    return {};
  }
  // The older service removes its barrier once it has settled it; one that outlasts the wait is judged as it stands.
  Result<bool> barrier = false;
  const auto stop_waiting = [&] { return !(barrier = record_exists(transition_barrier)).value_or(false); };
  base::retry_for(win::system_clock(), 12s, 100ms, stop_waiting);
  TRY(barrier);
  return stop_service_and_wait();
}

Result<> refuse_late_marker(std::uint16_t older) {
  if (!TRY(tun::system_record_files().probe_runtime_marker())) return {};
  return fail(replacement_refusal(older, "runtime marker появился во время замены"));
}

// A barrier that cannot be read names no run, and must not block the network for good.
Result<> refuse_live_barrier(std::uint16_t older) {
  constexpr std::size_t max_size = 131'072;
  const auto text = win::read_file(TRY(record_path(transition_barrier)), max_size + 1);
  if (!text || text->size() > max_size) return {};
  const auto barrier = protocol::parse_durable_barrier(*text);
  if (!barrier || !barrier_names_live_runtime(*barrier)) return {};
  return fail(replacement_refusal(older, "transition-барьер называет живой или непроверяемый runtime"));
}

Result<> remove_older_filters(std::uint16_t older) {
  const auto swept = wfp::system_transition_filters().sweep_transition_filters({});
  if (swept) return {};
  const wfp::BfePurgeStats stats = TRY(purge_all_transition_filters().context(
      "protocol-{} Windows TUN transition не удалила WFP-фильтры: {}; хранилище BFE", older, swept.error()));
  append_service_log(
      "replacement: WFP API failed ({}); purged the BFE persistent store instead ({}); a reboot applies it",
      swept.error(), format_purge_stats(stats));
  return {};
}

Result<> retire_barrier(std::uint16_t older, bool had_marker) {
  if (!TRY(record_exists(transition_barrier))) return {};
  TRY(refuse_live_barrier(older));
  if (!had_marker) TRY(refuse_late_marker(older));
  TRY(remove_older_filters(older));
  return remove_record(transition_barrier);
}

Result<> retire_marker(std::uint16_t older, bool had_marker) {
  if (!had_marker) return refuse_late_marker(older);
  if (!TRY(record_exists(runtime_marker))) return {};
  TRY(remove_record(runtime_marker));
  append_service_log("replacement: retired the protocol-{} runtime marker of a session that is no longer running",
                     older);
  return {};
}

Result<> retire_receipts_and_marker(std::uint16_t older, bool had_marker) {
  const auto transition =
      TRY(read_legacy_receipt(TRY(record_path(transition_completion)), older, "transition completion"));
  if (transition) TRY(parse_legacy_transition_completion(*transition, older));
  const auto start = TRY(read_legacy_receipt(TRY(record_path(start_completion)), older, "start completion"));
  if (start) TRY(parse_legacy_start_completion(*start, older));

  TRY(retire_marker(older, had_marker));
  if (transition) TRY(remove_record(transition_completion));
  if (start) TRY(remove_record(start_completion));
  return {};
}

}  // namespace

Result<> replace_running_service(const Installation& backed_up) {
  const auto installed = backed_up ? backed_up : foundation::load_service_metadata().value_or(std::nullopt);
  if (!installed || installed->protocol >= protocol::current_protocol || !TRY(any_record_exists())) return {};
  const std::uint16_t older = installed->protocol;

  TRY(let_older_service_recover(older));
  const bool had_marker = TRY(record_exists(runtime_marker));
  if (had_marker) TRY(adopt_previous_runtime_marker(TRY(record_path(runtime_marker)), older));
  TRY(retire_barrier(older, had_marker));
  return retire_receipts_and_marker(older, had_marker);
}

}  // namespace setup
