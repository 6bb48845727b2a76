#include "service/tun/record_checks.hpp"

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/win/path.hpp"
#include "service/client/client_context.hpp"
#include "service/protocol/tunnel_checks.hpp"
#include "service/wfp/filter_set.hpp"

namespace tun {

using namespace protocol;
using client::identity_differs;

namespace {

Result<> check_barrier_reference(const TransitionBarrier& barrier) {
  return check_transition_request(current_protocol, barrier);
}

bool is_consistent(const DurableStartCompletion& receipt) {
  if (receipt.phase == CompletionPhase::intent) return !receipt.outcome && !receipt.run;
  return receipt.outcome && !receipt.pending_run &&
         receipt.run.has_value() == (receipt.outcome == StartOutcome::started);
}

Result<> check_phase(const DurableTransitionBarrier& record) {
  const std::size_t cores = record.bootstrap_cores.size();
  if (std::holds_alternative<ApplyingBaseline>(record.phase) &&
      (record.route_proof || record.bound_run || record.pending_run || cores != 0)) {
    return fail("receipt Windows TUN transition содержит несогласованную фазу baseline");
  }
  const auto* applying = std::get_if<ApplyingBootstrap>(&record.phase);
  if (applying && (applying->index >= cores || !record.route_proof)) {
    return fail("receipt Windows TUN transition содержит несогласованную фазу bootstrap");
  }
  const auto* removing = std::get_if<Removing>(&record.phase);
  const auto* target = removing ? std::get_if<RemoveBootstrap>(&removing->target) : nullptr;
  if (target && target->index >= cores) {
    return fail("receipt Windows TUN transition содержит неверную цель удаления bootstrap");
  }
  return {};
}

Result<> check_bootstrap_core(const TransitionBootstrapCore& core) {
  const bool valid = core.path.size() <= 32'767 && win::Path(core.path).is_absolute() &&
                     is_core_file_name(core.file_name) && base::is_sha256_hex(core.sha256) && core.size != 0 &&
                     decode_app_id(core.app_id);
  if (!valid) return fail("receipt Windows TUN transition содержит неверное bootstrap-ядро");
  return check_filter_list(core.filters, core_permit_count);
}

Result<> check_runs(const DurableTransitionBarrier& record, PendingRunCheck check_pending_run) {
  if (record.route_proof) TRY(check_route_proof(*record.route_proof));
  if (record.pending_run && record.bound_run) {
    return fail("receipt Windows TUN transition одновременно содержит pending и bound runtime");
  }
  if (record.pending_run) {
    TRY(check_pending_run(*record.pending_run));
    if (identity_differs(record.pending_run->owner_sid, record.owner.owner_sid) || !record.route_proof) {
      return fail("receipt Windows TUN transition содержит pending runtime без exact protected proof");
    }
  }
  if (record.bound_run) {
    TRY(check_runtime_identity(*record.bound_run, record.owner.owner_sid));
    if (!record.route_proof) {
      return fail("receipt Windows TUN transition не содержит подтверждение dual-stack маршрутов");
    }
  }
  return {};
}

}  // namespace

Result<DurableRuntime> check_runtime_marker(DurableRuntime marker, ExpectedSid sid) {
  const bool known = marker.version == 1 && base::is_sid_text(marker.run.owner_sid) &&
                     (!marker.finalize_token || base::is_hex(*marker.finalize_token, 32));
  if (!known) return fail("marker Windows TUN runtime имеет несовместимый формат");
  marker.run = TRY(check_run_protocol(marker.run.protocol, marker.run, sid.value_or(marker.run.owner_sid)));
  return marker;
}

Result<> validate_start_completion(const DurableStartCompletion& receipt, ExpectedSid sid,
                                   PendingRunCheck check_pending_run) {
  if (receipt.version != 1 || !base::is_lower_hex(receipt.request_sha256, 64) || !is_valid_run_id(receipt.run_id)) {
    return fail("receipt Windows TUN start имеет несовместимый формат");
  }
  TRY(check_transition_owner(receipt.owner, sid));
  if (receipt.transition) TRY(check_barrier_reference(*receipt.transition));
  if (const auto& pending = receipt.pending_run) {
    TRY(check_pending_run(*pending));
    if (!receipt.transition || pending->run_id != receipt.run_id ||
        identity_differs(pending->owner_sid, receipt.owner.owner_sid)) {
      return fail("receipt Windows TUN start содержит неверный pending runtime");
    }
  }
  if (receipt.run) {
    TRY(check_runtime_identity(*receipt.run, receipt.owner.owner_sid));
    if (receipt.run->run_id != receipt.run_id) return fail("receipt Windows TUN start содержит неверный exact runtime");
  }
  if (!is_consistent(receipt)) return fail("receipt Windows TUN start содержит несогласованное состояние");
  return {};
}

Result<> check_transition_completion(const DurableTransitionCompletion& receipt, ExpectedSid sid) {
  if (receipt.version != 1) return fail("receipt завершения Windows TUN transition имеет несовместимый формат");
  TRY(check_barrier_reference(receipt.barrier));
  TRY(check_transition_owner(receipt.owner, sid));
  if (receipt.operation == TransitionOperation::abort) {
    if (!receipt.run && !receipt.route_proof) return {};
    return fail("receipt завершения Windows TUN transition содержит runtime для abort");
  }
  if (!receipt.run) return fail("receipt завершения Windows TUN transition не содержит exact runtime");
  TRY(check_runtime_identity(*receipt.run, receipt.owner.owner_sid));
  if (!receipt.route_proof) return fail("receipt завершения Windows TUN transition не содержит route proof");
  return check_route_proof(*receipt.route_proof);
}

Result<> check_durable_barrier(const DurableTransitionBarrier& record, ExpectedSid sid,
                               PendingRunCheck check_pending_run) {
  if (record.version != 2) return fail("receipt Windows TUN transition имеет несовместимый формат");
  TRY(check_barrier_reference(record.barrier));
  TRY(check_transition_owner(record.owner, sid));
  TRY(check_phase(record));
  TRY(check_filter_list(record.baseline_filters, baseline_filter_count));
  const std::size_t cores = record.bootstrap_cores.size();
  if (cores > 1) return fail("receipt Windows TUN transition содержит слишком много bootstrap-ядер");
  for (const auto& core : record.bootstrap_cores) TRY(check_bootstrap_core(core));
  TRY(check_runs(record, check_pending_run));
  if (wfp::collect_referenced_filter_keys(record).size() != baseline_filter_count + cores * core_permit_count) {
    return fail("receipt Windows TUN transition содержит повторяющийся WFP key");
  }
  return {};
}

}  // namespace tun
