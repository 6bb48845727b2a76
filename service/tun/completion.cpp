#include "service/tun/completion.hpp"

#include "service/tun/barrier.hpp"

namespace tun {
namespace {

using Operation = TransitionOperation;

Result<> save(Turn& turn, Completion next) {
  TRY(turn.files.write(next));
  turn.completion = std::move(next);
  return {};
}

Result<> save_committed(Turn& turn, Completion receipt) {
  receipt.phase = CompletionPhase::committed;
  return save(turn, std::move(receipt));
}

Result<> remove_transition_completion(Turn& turn) {
  TRY(turn.files.remove(RecordFile::transition_completion));
  turn.completion.reset();
  return {};
}

// Whether the operation leaves a record like this one, whatever its phase.
bool leaves_standing(const Completion& receipt, const Transition& transition) {
  if (receipt.operation == Operation::abort || !belongs_to(receipt, transition)) return false;
  if (receipt.operation == Operation::stop_for_transition) return is_baseline_only(transition);
  return !transition.pending_run && transition.bootstrap_cores.empty() &&
         (!transition.bound_run || transition.bound_run == receipt.run) &&
         (!transition.route_proof || transition.route_proof == receipt.route_proof);
}

// The operation is over, and has left nothing but a proven baseline.
Result<bool> left_bare_baseline(Turn& turn, const Completion& receipt) {
  if (!is_committed(receipt) || turn.active_run || !is_baseline_only(*turn.transition)) return false;
  return completion_settled(turn, receipt);
}

// A release or an abort is over once committed, or once its barrier file is gone though the commit failed.
bool has_ended_transition(Turn& turn, const Completion& receipt) {
  if (receipt.operation == Operation::stop_for_transition) return false;
  return is_committed(receipt) || ended_before_commit(turn, receipt);
}

}  // namespace

bool records_request(const Completion& receipt, const ClientContext& client, TransitionOperation operation,
                     const TransitionBarrier& barrier, const std::optional<ServiceRun>& run) {
  return receipt.operation == operation && receipt.barrier == barrier && owner_matches_client(receipt.owner, client) &&
         receipt.run == run;
}

bool is_released_blocker(const TunnelRecords& records) {
  return records.transition && records.completion && is_committed_release(*records.completion) &&
         belongs_to(*records.completion, *records.transition);
}

bool ended_before_commit(Turn& turn, const Completion& receipt) {
  if (is_committed(receipt) || turn.transition || receipt.operation == Operation::stop_for_transition) return false;
  const auto barrier = turn.files.read_transition_barrier();
  if (barrier) return !barrier->has_value();
  // Only a file whose own text reads as no record fails without the system's code: a failed check of the machine is a
  // failed read. A damaged file names no filter, so with no transition in memory every filter of ours is a stray one.
  // They go before the intent counts as over, since the sweep at start-up may have failed.
  return barrier.error().code == 0 && turn.filters.sweep_transition_filters({}).has_value();
}

Result<bool> completion_settled(Turn& turn, const Completion& receipt) {
  if (!turn.transition) return receipt.operation != Operation::stop_for_transition;
  if (!leaves_standing(receipt, *turn.transition)) return false;
  TRY(require_active_transition(turn, *turn.transition));
  return true;
}

Result<> record_terminal_operation(Turn& turn, TransitionOperation operation, std::optional<ServiceRun> run) {
  if (turn.completion) return fail("Windows TUN transition уже имеет durable receipt terminal-операции");
  const Transition& transition = *turn.transition;
  return save(turn, {.operation = operation,
                     .barrier = transition.barrier,
                     .owner = transition.owner,
                     .run = std::move(run),
                     .route_proof = operation == Operation::abort ? std::nullopt : transition.route_proof});
}

Result<> commit_transition_completion(Turn& turn) {
  if (!TRY(completion_settled(turn, *turn.completion))) {
    return fail("операция Windows TUN transition ещё не имеет exact committed состояния");
  }
  return save_committed(turn, *turn.completion);
}

Result<> settle_transition_completion(Turn& turn) {
  if (TRY(completion_settled(turn, *turn.completion))) return {};
  if (turn.transition && in_phase<Active>(*turn.transition)) return remove_transition_completion(turn);
  return {};
}

Result<> recover_transition_completion(Turn& turn) {
  auto receipt = TRY(turn.files.read_transition_completion());
  if (!receipt) return {};
  const bool settled = TRY(completion_settled(turn, *receipt));
  if (is_committed(*receipt)) {
    if (!settled) return fail("committed receipt завершения Windows TUN transition не имеет exact состояния");
    turn.completion = std::move(receipt);
    return {};
  }
  if (settled) return save_committed(turn, std::move(*receipt));
  if (turn.transition && in_phase<Active>(*turn.transition)) return remove_transition_completion(turn);
  return fail("receipt завершения Windows TUN transition не совпадает с durable recovery состоянием");
}

Result<> check_completion_allows_begin(Turn& turn) {
  if (turn.completion && !has_ended_transition(turn, *turn.completion)) {
    return fail("receipt завершения Windows TUN transition не позволяет начать новую transition");
  }
  return remove_transition_completion(turn);
}

Result<> check_completion_allows_start(Turn& turn) {
  const auto& receipt = turn.completion;
  if (receipt && (!TRY(left_bare_baseline(turn, *receipt)) || TRY(turn.cores.run_alive(*receipt->run)))) {
    return fail("receipt завершения Windows TUN transition не подтверждает следующий protected start");
  }
  return remove_transition_completion(turn);
}

Result<> check_completion_allows_abort(Turn& turn, const ClientContext& client, const TransitionBarrier& barrier) {
  if (!turn.completion || turn.completion->operation == Operation::abort) return {};
  const bool released = turn.completion->operation == Operation::release;
  if (!turn.transition) {
    return released ? fail("retained Release receipt потерял Windows TUN baseline")
                    : fail("protected Stop receipt потерял Windows TUN transition");
  }
  if (!is_owned_by(*turn.transition, client, barrier) || !TRY(left_bare_baseline(turn, *turn.completion))) {
    return released ? fail("receipt Release не подтверждает exact Abort stopped runtime")
                    : fail("receipt protected Stop не подтверждает exact Abort");
  }
  return remove_transition_completion(turn);
}

Result<> check_normal_stop_completion(Turn& turn, const ServiceRun& run) {
  if (!turn.completion) return {};
  if (!has_ended_transition(turn, *turn.completion) || turn.completion->run != run) {
    return fail("receipt завершения Windows TUN transition не подтверждает normal stop runtime");
  }
  return remove_transition_completion(turn);
}

Result<> check_completion_against_orphan(Turn& turn) {
  const Transition& orphan = *turn.transition;
  if (const auto receipt = TRY(turn.files.read_transition_completion(orphan.owner.owner_sid))) {
    if (!belongs_to(*receipt, orphan)) {
      return fail("receipt завершения Windows TUN transition не совпадает с orphan transition");
    }
    // The filters are left for the cleanup to judge: a repeated release may have been cut short while lifting them.
    if (is_committed(*receipt) && !leaves_standing(*receipt, orphan)) {
      return fail("committed receipt завершения Windows TUN transition противоречит orphan transition");
    }
    return remove_transition_completion(turn);
  }
  turn.completion.reset();
  return {};
}

}  // namespace tun
