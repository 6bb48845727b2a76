// Where a lane keeps what it holds: an optional state behind the lane's lock, with the lane's activity flag and its
// watcher kept in step.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "service/lanes/ownership.hpp"
#include "service/lanes/watcher.hpp"

namespace lanes {

// Make it the lane's last member: its destructor waits for the watcher, which may be using the others.
template <class State>
class Slot {
 public:
  // The lane's lock, and the state for as long as there is one.
  class [[nodiscard]] Access {
   public:
    explicit Access(Slot& slot) : lock_(slot.mutex_), slot_(slot) {}

    explicit operator bool() const { return slot_.state_.has_value(); }
    State& operator*() const { return *slot_.state_; }
    State* operator->() const { return &*slot_.state_; }

    // Drops what was held, as `clear` does. The new state is not watched yet.
    State& store(State state) {
      slot_.watcher_.cancel();
      slot_.active_ = true;
      return slot_.state_.emplace(std::move(state));
    }

    // Ends the watch too.
    void clear() {
      slot_.watcher_.cancel();
      slot_.state_.reset();
      slot_.active_ = false;
    }

    // Runs `look` under the lock as `Watcher::start` describes, until the state goes or another watch succeeds this
    // one. So a look always finds the state that it was started for, but must ask `owner_alive` itself.
    Result<> watch(const LaneOwner& owner, base::Duration period, std::function<void(Access&)> look) {
      return slot_.watcher_.start(owner, period, [&slot = slot_, look](const std::stop_token& cancelled) {
        Access access(slot);
        if (!cancelled.stop_requested()) look(access);
      });
    }

   private:
    std::unique_lock<std::mutex> lock_;
    Slot& slot_;
  };

  Slot(std::atomic<bool>& active, std::string_view thread_name, base::Clock& clock)
      : active_(active), watcher_(thread_name, clock) {}
  ~Slot() { lock().clear(); }

  Access lock() { return Access(*this); }

 private:
  std::mutex mutex_;
  std::atomic<bool>& active_;
  std::optional<State> state_;
  Watcher watcher_;
};

}  // namespace lanes
