#include "service/lanes/router_game_marks/router_game_marks.hpp"

#include "common/json/codec.hpp"
#include "common/win/thread.hpp"
#include "embedded/sync_router_marks_ps1.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/foundation/log.hpp"
#include "service/lanes/journal_file.hpp"
#include "service/lanes/ownership.hpp"

namespace router_game_marks {
namespace {

using foundation::append_service_log;

constexpr std::uint16_t lane_version = 1;
constexpr std::uint16_t journal_version = 1;

// It exists whenever a mark may: it is written before the script runs, and deleted after the last mark is gone.
constexpr lanes::JournalFile journal_file = {"router-game-marks.json", "router game marks journal"};

struct Journal {
  std::uint16_t version = journal_version;
  Programs names;
};
constexpr auto describe(json::Tag<Journal>) {
  return json::record("Journal", json::field("version", &Journal::version), json::field("names", &Journal::names));
}

Result<std::optional<Programs>> load_journal() {
  const std::optional<std::string> text = TRY(journal_file.read());
  if (!text) return std::nullopt;
  const Journal journal = TRY(json::from_text<Journal>(*text));
  if (journal.version != journal_version) return fail("unknown format");
  return TRY(validate_game_mark_programs(journal.names));
}

struct Sync {
  std::uint32_t applied = 0;
  std::string error;
};

Sync sync_router_game_marks(qos::ScriptRunner& scripts, const Programs& programs) {
  const auto kind = programs.empty() ? qos::ScriptKind::removing : qos::ScriptKind::creating;
  const auto run = scripts.run_powershell_job(embedded::sync_router_marks_ps1, programs, kind);
  if (!run) return {.error = run.error().message};
  const std::uint32_t applied = run->reported("ok").size();
  if (run->success()) return {applied};
  return {applied, fmt::format("the QoS script failed (exit code {}): {}", run->exit_code, run->errors)};
}

Sync sync_and_log(qos::ScriptRunner& scripts, const Programs& programs) try {
  Sync sync = sync_router_game_marks(scripts, programs);
  append_service_log("router game marks: {}", sync.error.empty() ? fmt::format("{} marked", sync.applied) : sync.error);
  return sync;
} catch (const std::exception& problem) {
  // Marks are not worth ending the service, and a tunnel with it.
  append_service_log("router game marks: the sync panicked");
  return {.error = problem.what()};
}

}  // namespace

RouterGameMarks::~RouterGameMarks() {
  const auto state = state_.lock();
  worker_.request_stop();
  if (state->worker_running) scripts_.abandon();
}

RouterGameMarks::Answer RouterGameMarks::handle(const protocol::RouterGameMarksApplyRequest& request) {
  TRY(protocol::require_current_protocol(request.protocol));
  if (request.lane != lane_version) return fail("Служба Quenderwick устарела для меток игр");
  return apply_router_game_marks(TRY(validate_game_mark_programs(request.names)));
}

RouterGameMarks::Answer RouterGameMarks::handle(const protocol::RouterGameMarksRestoreRequest& request) {
  TRY(protocol::require_current_protocol(request.protocol));
  return apply_router_game_marks(Programs());
}

RouterGameMarks::Answer RouterGameMarks::handle(const protocol::RouterGameMarksStatusRequest& request) {
  TRY(protocol::require_current_protocol(request.protocol));
  return apply_router_game_marks(std::nullopt);
}

RouterGameMarks::Answer RouterGameMarks::apply_router_game_marks(std::optional<Programs> programs) {
  const auto state = state_.lock();
  if (!state->journal_read) TRY(take_up_journal(*state));
  if (programs && *programs != state->wanted) {
    TRY(journal_file.write(json::to_text(Journal{.names = *programs})));
    state->wanted = std::move(*programs);
    state->sync_requested = true;
  } else if (programs && !state->error.empty() && !state->worker_running) {
    state->sync_requested = true;
  }
  if (state->sync_requested && !state->worker_running) start_worker(*state);

  return protocol::RouterGameMarksResponse{{
      .lane = lane_version,
      .applied = state->applied,
      .pending = state->worker_running,
      .error = state->error,
      .synced = !state->worker_running && state->error.empty(),
  }};
}

// A restart of Windows empties the active store, so only a sync can tell whether the journal's marks still exist.
Result<> RouterGameMarks::take_up_journal(State& state) {
  const auto loaded = load_journal();
  if (!loaded && foundation::is_failed_read(loaded.error())) {
    if (!state.unread) state.unread.emplace();
    append_service_log(state.unread->note_failure("router game marks: journal", loaded.error(), clock_.now()));
    if (!state.worker_running) start_worker(state);
    return fail("{}", lanes::journal_unread);
  }
  // Where the journal's text cannot be trusted, no mark is wanted.
  if (!loaded) append_service_log("router game marks: unreadable journal: {}", loaded.error());
  const std::optional<Programs> recalled = loaded.value_or(Programs());
  state.journal_read = true;
  state.unread.reset();
  state.wanted = recalled.value_or(Programs());
  state.sync_requested = recalled.has_value();
  return {};
}

void RouterGameMarks::start_worker(State& state) {
  auto started =
      win::start_thread("router-game-marks", std::bind_front(&RouterGameMarks::router_game_marks_worker, this));
  state.error = started ? "" : started.error().message;
  if (!started) return;
  worker_ = std::move(*started);
  state.worker_running = true;
  foundation::lane_activity.router_game_marks_active = true;
}

void RouterGameMarks::router_game_marks_worker(const std::stop_token& destroyed) {
  auto state = state_.lock();
  while ((state->sync_requested || state->unread) && !destroyed.stop_requested()) {
    if (state->unread) {
      await_journal(state, destroyed);
      continue;
    }
    state->sync_requested = false;
    const Programs wanted = state->wanted;
    state.unlock();
    Sync sync = sync_and_log(scripts_, wanted);
    state.lock();
    state->applied = sync.applied;
    state->error = std::move(sync.error);
  }
  // A journal that stays only costs the next run of the service one more sync. One that has not read is left as it is.
  if (state->wanted.empty() && !state->sync_requested && state->error.empty() && !state->unread) {
    journal_file.remove().ignore();
  }
  state->worker_running = false;
  foundation::lane_activity.router_game_marks_active = false;
}

// While the lane waits, the service counts as busy, and so does not stop before the journal has read.
void RouterGameMarks::await_journal(base::Locked<State>& state, const std::stop_token& destroyed) {
  const base::Duration pause = std::max<base::Duration>(state->unread->due() - clock_.now(), 0ms);
  state.unlock();
  clock_.sleep(pause, destroyed);
  state.lock();
  if (state->unread && !destroyed.stop_requested()) take_up_journal(*state).ignore();
}

void remove_router_game_marks_at_uninstall() {
  journal_file.remove().ignore();
  qos::PowerShellRunner scripts;
  const Sync sync = sync_router_game_marks(scripts, {});
  if (!sync.error.empty()) append_service_log("uninstall: {}", sync.error);
}

}  // namespace router_game_marks
