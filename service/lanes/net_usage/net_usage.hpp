// The net usage lane: how fast each program of the client's account sends and receives. The first poll starts a trace,
// which then runs for as long as the polls keep coming.
#pragma once

#include "common/win/clock.hpp"
#include "service/lanes/net_usage/accounting.hpp"
#include "service/lanes/net_usage/trace_session.hpp"
#include "service/lanes/slot.hpp"

namespace net_usage {

class NetUsage {
 public:
  using Answer = Result<protocol::NetUsageResponse>;

  explicit NetUsage(const Processes& processes = system_processes(), base::Clock& clock = win::system_clock());

  // Answers with the last finished window. `stages` is where the service stages the tunnels' cores.
  Answer handle(const protocol::NetUsagePollRequest& request, const client::ClientContext& client,
                const win::Path& stages);
  Answer handle(const protocol::NetUsageStopRequest& request, const client::ClientContext& client);

  void stop_net_usage_at_stop();

 private:
  struct NetUsageState {
    TraceSession trace;
    client::LaneOwner owner;
    Accounting accounting;
    std::vector<std::string> exclude;
    base::Instant last_poll_instant;
  };
  using Held = lanes::Slot<NetUsageState>::Access;

  Result<> start(Held& held, const client::ClientContext& client, const Viewer& viewer, const win::Path& stages);
  Result<> continue_for(NetUsageState& state, const client::ClientContext& client, const Viewer& viewer,
                        const win::Path& stages);
  void end_window(Held& held);
  static void stop_net_usage_session(Held& held, std::string_view reason);

  const Processes& processes_;
  base::Clock& clock_;
  lanes::Slot<NetUsageState> slot_;
};

}  // namespace net_usage
