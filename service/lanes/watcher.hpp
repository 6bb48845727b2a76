// The thread that follows a lane's owner. A lane has one current watch: starting the next one cancels the one before.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <stop_token>
#include <thread>

#include "common/base/clock.hpp"
#include "service/client/lane_owner.hpp"

namespace lanes {

// `start` and `cancel` are called under the lane's lock, also from within a look, and never wait for a thread. Only the
// destructor does, so it must run without that lock and before whatever a look uses is destroyed.
class Watcher {
 public:
  // The token is the watch's generation. A look takes the lane's lock and then does nothing if a stop was requested.
  using Look = std::function<void(const std::stop_token&)>;

  Watcher(std::string_view thread_name, base::Clock& clock) : thread_name_(thread_name), clock_(clock) {}

  // Calls `look` when the owner exits, and besides after every `period`, which may be `win::forever`, until the watch
  // is cancelled. An owner without a handle is looked at every two seconds instead of never.
  Result<> start(const client::LaneOwner& owner, base::Duration period, Look look);
  void cancel();

 private:
  struct Watch {
    std::atomic<bool> ended;
    std::jthread thread;
  };

  std::string_view thread_name_;
  base::Clock& clock_;
  std::list<Watch> watches_;  // all but the last are cancelled and on their way out
};

}  // namespace lanes
