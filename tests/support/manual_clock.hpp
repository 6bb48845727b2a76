// A clock for code that sleeps on threads of its own: a sleeper wakes only when the test moves the time.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common/base/clock.hpp"
#include "tests/support/check.hpp"
#include "tests/support/eventually.hpp"

class ManualClock : public base::Clock {
 public:
  base::Instant now() const override {
    const std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep(base::Duration duration, std::stop_token stop = {}) override {
    const std::stop_callback wake(stop, [&] { advance(0ms); });
    std::unique_lock lock(mutex_);
    ++sleeps_;
    const base::Instant due = now_ + std::min(duration, base::Instant::max() - now_);
    const auto alarm = alarms_.emplace(due, &stop).first;
    moved_.wait(lock, [&] { return now_ >= due || stop.stop_requested(); });
    alarms_.erase(alarm);
    return !stop.stop_requested();
  }

  void advance(base::Duration duration) {
    const std::lock_guard lock(mutex_);
    now_ += duration;
    moved_.notify_all();
  }

  // Waits until a thread is in a sleep that will end, and tells when the first such sleep does. With one such thread,
  // this also means that it has finished what it was last woken for.
  base::Duration next_wake() const {
    base::Duration left{};
    REQUIRE(eventually([&] {
      const std::lock_guard lock(mutex_);
      const auto first = std::ranges::find_if(alarms_, [&](const Alarm& alarm) {
        return alarm.first > now_ && alarm.first != base::Instant::max() && !alarm.second->stop_requested();
      });
      if (first != alarms_.end()) left = first->first - now_;
      return first != alarms_.end();
    }));
    return left;
  }

  // How often a thread has gone to sleep: a loop that never waits shows as a count that runs away.
  std::size_t sleeps() const {
    const std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Returns how far the time moved.
  base::Duration advance_to_next_wake() {
    const base::Duration left = next_wake();
    advance(left);
    return left;
  }

 private:
  using Alarm = std::pair<base::Instant, const std::stop_token*>;

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  base::Instant now_;
  std::set<Alarm> alarms_;
  std::size_t sleeps_ = 0;
};
