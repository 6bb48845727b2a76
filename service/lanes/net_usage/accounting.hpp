// Turns the bytes that were counted by process into rates by program, one window at a time, and keeps from one user
// what the programs of another are doing.
#pragma once

#include <map>

#include "common/base/clock.hpp"
#include "service/lanes/net_usage/processes.hpp"
#include "service/lanes/net_usage/samples.hpp"
#include "service/protocol/net_usage.hpp"

namespace net_usage {

// In bytes, of a name in an answer or in a request.
inline constexpr std::size_t max_image_size = 128;

// Whom the figures are for.
struct Viewer {
  std::uint32_t session;
  std::string account_sid;

  bool operator==(const Viewer& other) const;
};

class Accounting {
 public:
  // The first window begins `now`. `stages` is the folder that holds the tunnels' staged cores, one folder for each
  // account that runs a tunnel.
  Accounting(const Processes& processes, Viewer viewer, win::Path stages, base::Instant now);

  // Ends the current window and begins the next. `exclude` names images to leave out, in any case.
  void collect_net_usage(const std::vector<Sample>& samples, const std::vector<std::string>& exclude,
                         base::Instant now);

  const Viewer& viewer() const { return viewer_; }
  // As of the last window.
  const protocol::NetUsageStatus& status() const { return status_; }

  struct Traffic {
    NetUsageProcess process;
    ProcessBytes bytes;
  };
  using TrafficByPid = std::map<std::uint32_t, Traffic>;

 private:
  TrafficByPid attribute(const std::vector<Sample>& samples, std::uint64_t window_began);

  const Processes* processes_;
  Viewer viewer_;
  win::Path stages_;
  base::Instant last_window_instant_;
  std::uint64_t last_window_time_;
  std::map<std::uint32_t, NetUsageProcess> process_cache_;  // who had traffic in the last window and still ran then
  protocol::NetUsageStatus status_{.running = true};
};

}  // namespace net_usage
