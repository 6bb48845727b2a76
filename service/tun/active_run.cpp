#include "service/tun/active_run.hpp"

#include "service/supervisor/stage.hpp"
#include "service/tun/start_receipt.hpp"

namespace tun {
namespace {

Result<> stop_and_unmark(Turn& turn, const ServiceRun& run, const std::optional<Error>& cause) {
  auto stopped = turn.cores.stop_tun_core(run);
  if (stopped) return turn.files.remove(RecordFile::runtime_marker);
  if (!cause) return stopped;
  return fail(with_aftermath(*cause, "аварийная очистка Windows TUN runtime не удалась", stopped));
}

bool left_by_foreign_client(Turn& turn, const ClientContext& client) {
  return client::identity_differs(turn.active_run->owner_sid, client.user_sid) && turn.run_owner &&
         !turn.processes.transition_owner_alive(*turn.run_owner).value_or(true);
}

}  // namespace

Result<> record_and_finalize(Turn& turn, const ServiceRun& run, const TransitionOwner& owner,
                             const std::string& token) {
  TRY(turn.files.write(DurableRuntime{.run = run, .finalize_token = token, .owner = owner}));
  TRY(turn.cores.write_finalize_token(run, token));
  return turn.files.write(DurableRuntime{.run = run, .owner = owner});
}

Result<bool> counts_as_alive(Turn& turn, const ServiceRun& run) {
  const auto alive = turn.cores.run_alive(run);
  if (!supervisor::may_still_be_held(alive)) return alive;
  turn.log.append(fmt::format("runtime {} kept as a live one: {}", run.run_id, alive.error()));
  return true;
}

Result<std::optional<DurableRuntime>> recover_runtime_from_marker(Turn& turn) {
  auto marker = TRY(turn.files.read_runtime_marker());
  if (!marker) return marker;
  if (const auto token = std::exchange(marker->finalize_token, std::nullopt)) {
    if (const auto delivered = turn.cores.write_finalize_token(marker->run, *token); !delivered) {
      TRY(stop_and_unmark(turn, marker->run, delivered.error()));
      return std::nullopt;
    }
    TRY(turn.files.write(*marker));
  }
  if (TRY(counts_as_alive(turn, marker->run).context("не удалось восстановить Windows TUN runtime из marker"))) {
    return marker;
  }
  TRY(stop_and_unmark(turn, marker->run, std::nullopt));
  return std::nullopt;
}

Result<> retire_run(Turn& turn, const ServiceRun& run) {
  TRY(turn.cores.stop_tun_core(run));
  const auto marker = TRY(turn.files.read_runtime_marker(run.owner_sid));
  if (!marker) return {};
  if (marker->run != run) return fail("release Windows TUN transition обнаружил marker другого runtime");
  return turn.files.remove(RecordFile::runtime_marker);
}

Result<> note_run_stopped(Turn& turn, const ServiceRun& run) {
  const auto& receipt = turn.start_receipt;
  if (!receipt || receipt->transition || receipt->run != run) return {};
  return commit_start_runtime_stopped(turn);
}

Result<> settle_exited_runtime(Turn& turn, const ClientContext& client) {
  if (!turn.active_run || turn.transition) return {};
  const ServiceRun run = *turn.active_run;
  if (!TRY(turn.cores.run_alive(run))) {
    turn.log.notice(fmt::format(
        "Quenderwick: Windows TUN runtime {} завершился вне службы; settle перед новым запросом", run.run_id));
  } else if (left_by_foreign_client(turn, client)) {
    turn.log.append(fmt::format(
        "standalone runtime {} belonged to an exited foreign client; settling before new request", run.run_id));
  } else {
    return {};
  }
  TRY(retire_run(turn, run));
  TRY(note_run_stopped(turn, run));
  turn.drop_active_run();
  return {};
}

}  // namespace tun
