// Router game marks: a DSCP mark on all traffic of the named programs, for a router to act on. The marks have no owner
// and outlast the service, which is free to stop once they are made. Its journal remembers which are wanted.
#pragma once

#include <optional>
#include <thread>

#include "common/base/guarded.hpp"
#include "common/win/clock.hpp"
#include "service/foundation/unread_record.hpp"
#include "service/lanes/qos/script_runner.hpp"
#include "service/lanes/router_game_marks/programs.hpp"
#include "service/protocol/router_game_marks.hpp"

namespace router_game_marks {

class RouterGameMarks {
 public:
  using Answer = Result<protocol::RouterGameMarksResponse>;

  explicit RouterGameMarks(qos::ScriptRunner& scripts, base::Clock& clock = win::system_clock())
      : scripts_(scripts), clock_(clock) {}
  ~RouterGameMarks();

  // Each is answered at once; the status says `pending` until the script has run.
  Answer handle(const protocol::RouterGameMarksApplyRequest& request);
  Answer handle(const protocol::RouterGameMarksRestoreRequest& request);
  Answer handle(const protocol::RouterGameMarksStatusRequest& request);

 private:
  struct State {
    bool journal_read = false;
    // The journal lies on disk but has not read. Until it does, nobody can tell which marks are wanted.
    std::optional<foundation::UnreadRecord> unread;
    Programs wanted;
    bool sync_requested = false;
    bool worker_running = false;
    std::uint32_t applied = 0;  // as the last sync left things
    std::string error;          // of the last sync
  };

  // Without a list, it changes nothing.
  Answer apply_router_game_marks(std::optional<Programs> programs);
  // Fails with `lanes::journal_unread` while the journal does not read; the worker then reads it again.
  Result<> take_up_journal(State& state);
  void start_worker(State& state);
  void router_game_marks_worker(const std::stop_token& destroyed);
  void await_journal(base::Locked<State>& state, const std::stop_token& destroyed);

  qos::ScriptRunner& scripts_;
  base::Clock& clock_;
  base::Guarded<State> state_;
  std::jthread worker_;  // replaced under the lock
};

void remove_router_game_marks_at_uninstall();

}  // namespace router_game_marks
