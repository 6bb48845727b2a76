// A clock on which no test waits: sleeping is what advances it.
#pragma once

#include <atomic>
#include <functional>

#include "common/base/clock.hpp"

class FakeClock : public base::Clock {
 public:
  base::Instant now() const override {
    if (on_now) on_now();
    return base::Instant(elapsed());
  }

  bool sleep(base::Duration duration, std::stop_token stop = {}) override {
    advance(duration);
    if (on_sleep) on_sleep();
    return !stop.stop_requested();
  }

  void advance(base::Duration duration) { elapsed_ += duration.count(); }
  base::Duration elapsed() const { return base::Duration(elapsed_.load()); }

  std::function<void()> on_sleep;  // lets a test change the world between two attempts
  std::function<void()> on_now;    // lets a test see when another thread looks at the time

 private:
  std::atomic<base::Duration::rep> elapsed_ = 0;
};
