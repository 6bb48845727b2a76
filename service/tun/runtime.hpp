// The tunnel runtime as the rest of the service sees it. It keeps two promises: no traffic leaks while one tunnel hands
// over to the next, and a client that dies leaves no block behind.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

#include "common/base/guarded.hpp"
#include "service/client/client_context.hpp"
#include "service/protocol/messages.hpp"
#include "service/tun/service_state.hpp"
#include "service/tun/stop_retries.hpp"

namespace tun {

struct Turn;
struct World;

using TunnelRequest =
    std::variant<protocol::HelloRequest, protocol::StartRequest, protocol::StopRequest,
                 protocol::BeginTransitionRequest, protocol::VerifyTransitionRequest,
                 protocol::ReleaseTransitionRequest, protocol::AbortTransitionRequest,
                 protocol::StopForTransitionRequest, protocol::SatStatusRequest, protocol::SatOpenRequest,
                 protocol::SatStopRequest, protocol::PrepareUninstallRequest>;

class Runtime {
 public:
  explicit Runtime(const World& world);

  // Settles what an earlier process left behind, before the first request. Where the machine fails it, it runs again
  // whole: at the next request, at the cleanup pass when it falls due, and at a stop. Until then nothing is served.
  void recover();

  // The cleanup thread's body; only `stop` ends it. It calls `wake_pipe` whenever the pipe loop should end.
  void run_orphan_cleanup(std::stop_token stop, const std::function<void()>& wake_pipe);
  // One round of that thread: an orphaned transition, a dead run, then the idle test. True where `stop_is_due`.
  bool run_cleanup_pass();

  // The pipe loop. Requests are served, and lanes are told of the tunnel, only between these two calls.
  bool begin_serving();  // false where `stop_is_due`
  void end_serving(bool served);

  Result<protocol::ServiceResponse> serve(const TunnelRequest& request, const client::ClientContext& client);
  // Whether another account holds the run or the transition, once a run that has ended is settled. Until the records
  // have been recovered, the tunnel may be anyone's: it fails with `records_unread`, and nothing that it guards goes
  // on.
  Result<bool> tunnel_is_foreign(const client::ClientContext& client);
  // The client's own run. Until the records have been recovered, nobody is told that there is none: it fails with
  // `records_unread`.
  Result<std::optional<protocol::ServiceRun>> run_owned_by(const client::ClientContext& client);

  // Stopping, in the order of the calls.
  void request_stop();
  bool stop_requested() const;
  bool stop_when_idle() const;
  // Whether the pipe loop is to end. An idle stop is withdrawn here while a lane or a firewall sweep is at work.
  bool stop_is_due();
  // Finishes the recovery, where it has not run whole, and then puts the barrier back around a released run, whose
  // traffic would otherwise flow in the open once it is stopped. A step of the recovery that fails is tried again until
  // `retry_limit` has passed since the stop's first failure, and `retrying` is told before each attempt. The stop has
  // that one limit for this call and its settlement together, so that a recovery that ends late leaves less time to
  // the settlement, and never more in all.
  Result<> arm_shutdown_blocker(base::Duration retry_limit, const std::function<void()>& retrying);
  // After that has failed: true, with the stop withdrawn, if the records are still not recovered or there is still a
  // run to protect. A shutdown is not withdrawn for records that never read: the settlement leaves them all, and every
  // filter and run that they may name, for the next start.
  bool refuse_stop(const Error& arming_error, bool shutting_down);
  // Once the cleanup thread has ended: stops the run, settles the records, lifts the kill switch, each step tried again
  // within the stop's one limit, as above. Where the records were never recovered, it changes nothing, and leaves them
  // all for the next start.
  Result<> settle_at_stop(base::Duration retry_limit, const std::function<void()>& retrying);

 private:
  using Work = std::function<void(Turn&)>;

  void take_turn(const Work& work) { take_turn(world_, work); }
  void take_turn(const World& world, const Work& work);
  // For the service thread and for the cleanup thread: neither does anything while the other is at work.
  Result<protocol::ServiceResponse> take_request_turn(
      const std::function<Result<protocol::ServiceResponse>(Turn&)>& work);
  void take_cleanup_turn(const Work& work);

  bool recovered() const;
  bool take_recovery_turn();
  void take_up_due_recovery();
  void clean_up_orphan();
  std::optional<protocol::ServiceRun> find_dead_run();
  base::Duration pause_before_pass() const;
  bool lanes_busy() const;
  bool confirm_stop(ServiceState& state) const;

  // The stop's one limit, from its first failure to its end, or until it is refused.
  const StopRetries& stop_retries(base::Duration limit, const std::function<void()>& retrying);

  const World& world_;
  base::Guarded<ServiceState> state_;
  std::optional<StopRetries> stop_retries_;  // the service thread's alone
  std::uint32_t orphan_failures_ = 0;        // passes in a row; the cleanup thread's own
  std::mutex turn_;  // held by whoever works on the records, so that `state_` is never locked for long
};

}  // namespace tun
