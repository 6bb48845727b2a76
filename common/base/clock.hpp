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

}  // namespace base

using namespace std::chrono_literals;
