#include "common/win/clock.hpp"

#include "common/win/handle.hpp"

namespace win {
namespace {

class SystemClock final : public base::Clock {
 public:
  base::Instant now() const override { return std::chrono::floor<base::Duration>(std::chrono::steady_clock::now()); }

  bool sleep(base::Duration duration, std::stop_token stop) override {
    const Event stopped;
    const std::stop_callback wake(stop, [&] { stopped.set(); });
    return !wait_for(stopped.get(), duration);
  }
};

}  // namespace

base::Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::optional<std::chrono::nanoseconds> precise_unix_time() {
  constexpr std::uint64_t unix_epoch = 116'444'736'000'000'000;
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  if (to_u64(now) < unix_epoch) return std::nullopt;
  return 100ns * (to_u64(now) - unix_epoch);
}

base::Duration unix_time() {
  return std::chrono::floor<base::Duration>(precise_unix_time().value_or(0ns));
}

}  // namespace win
