// The system tuning lane: Windows settings that favour games, held for one client and put back after it. Requests, the
// watcher, the start and the stop each hold the lane's lock for the whole of their work.
#pragma once

#include "common/win/clock.hpp"
#include "service/lanes/slot.hpp"
#include "service/lanes/system_tuning/state.hpp"

namespace system_tuning {

class SystemTuning {
 public:
  using Answer = Result<protocol::SystemTuningResponse>;

  explicit SystemTuning(base::Clock& clock = win::system_clock());

  Answer handle(const protocol::SystemTuningApplyRequest& request, const client::ClientContext& client);
  Answer handle(const protocol::SystemTuningRestoreRequest& request, const client::ClientContext& client);

  // Adopts the journal of an owner that still runs, and restores any other.
  void recover_system_tuning_at_start();
  void restore_system_tuning_at_stop();

 private:
  using Held = lanes::Slot<SystemTuningState>::Access;

  // What the start does with the journal on disk: it adopts a live owner's, and restores any other.
  void take_up_at_start(Held& held, Result<std::optional<Journal>> loaded);
  void hold_unread_journal(Held& held, const Error& error);
  // Fails with `lanes::journal_unread` while the journal still does not read.
  Result<> take_up_unread_journal(Held& held);

  Answer apply_afresh(Held& held, const client::ClientContext& client);
  Result<> take_over(Held& held, const client::ClientContext& client);

  Result<> watch(Held& held);
  Result<> watch_or_restore(Held& held);
  void look(Held& held);

  // Whatever there is to restore, in memory or on disk. Each of these leaves the lane retrying when the restore fails.
  Result<> restore_system_tuning(Held& held, std::string_view reason);
  Result<> retry_restore(Held& held, std::string_view news);
  Result<> restore_held(Held& held);
  Result<> restore_unheld(Held& held, Journal journal);

  void hold_for_retry(Held& held, Journal journal);
  void schedule_system_tuning_retry(SystemTuningState& state) const;

  base::Clock& clock_;
  lanes::Slot<SystemTuningState> slot_;
};

}  // namespace system_tuning
