// The network priority lane: QoS policies and Delivery Optimization limits, held for one client and undone after it.
// Requests, the watcher and the stop only change the state and ask for a pass. One worker thread makes the passes,
// without the lock, so that no answer ever waits for PowerShell.
#pragma once

#include <thread>

#include "common/base/guarded.hpp"
#include "common/win/clock.hpp"
#include "service/lanes/network_priority/state.hpp"
#include "service/lanes/ownership.hpp"
#include "service/lanes/watcher.hpp"

namespace network_priority {

class NetworkPriority {
 public:
  using Answer = Result<protocol::NetworkPriorityResponse>;

  explicit NetworkPriority(qos::ScriptRunner& scripts, base::Clock& clock = win::system_clock());
  // Undoes nothing: what is still held is in the journal, for the next start.
  ~NetworkPriority();

  Answer handle(const protocol::NetworkPriorityApplyRequest& request, const client::ClientContext& client,
                bool tunnel_of_other_account);
  Answer handle(const protocol::NetworkPriorityRestoreRequest& request, const client::ClientContext& client);

  // Adopts the journal of an owner that still runs, and starts to undo any other.
  void recover_network_priority_at_start();
  // Waits for the restore, but no longer than the service control manager was told to.
  void restore_network_priority_at_stop();

 private:
  using State = NetworkPriorityState;
  using Locked = base::Locked<State>;

  Result<> watch(const client::LaneOwner& owner);
  void release_network_priority_owner(State& state);
  void reload_network_priority_journal(State& state);
  void start_network_priority_worker(State& state);
  void run_worker(State& state);

  // What the start does with the journal on disk: it adopts a live owner's, and starts to undo any other.
  void take_up_at_start(State& state, std::optional<Journal> journal);
  void hold_unread_journal(State& state, const Error& error, bool at_start);
  // Fails with `lanes::journal_unread` while the journal still does not read.
  Result<> take_up_unread_journal(State& state);

  void network_priority_worker(const std::stop_token& destroyed);
  void make_pass(Locked& state);
  void await_retry(Locked& state, const std::stop_token& destroyed);
  void await_journal(Locked& state, const std::stop_token& destroyed);

  qos::ScriptRunner& scripts_;
  base::Clock& clock_;
  base::Guarded<State> state_;
  std::jthread worker_;  // replaced under the lock
  lanes::Watcher watcher_;
};

}  // namespace network_priority
