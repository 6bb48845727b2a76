// Monotonic time behind an interface, so that tests can advance it. The real one is `win::system_clock()`.
#pragma once

#include <chrono>
#include <stop_token>

namespace base {

using Duration = std::chrono::milliseconds;
using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual Instant now() const = 0;

  // Returns false when `stop` cut the sleep short.
  virtual bool sleep(Duration duration, std::stop_token stop = {}) = 0;
};

// Repeats `attempt`, with a pause in between, until its outcome is true or `limit` has passed. Gives the last outcome.
template <class Attempt>
auto retry_for(Clock& clock, Duration limit, Duration pause, Attempt attempt) {
  const Instant deadline = clock.now() + limit;
  for (;;) {
    auto outcome = attempt();
    if (outcome || clock.now() >= deadline) return outcome;
    clock.sleep(pause);
  }
}

}  // namespace base

using namespace std::chrono_literals;
