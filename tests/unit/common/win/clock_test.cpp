#include "common/win/clock.hpp"

#include <thread>

#include "tests/support/check.hpp"

// The sleeper destroys its stop callback while the stopping thread is still inside it. A lost wake-up hangs here.
TEST_CASE("a thread that is stopped in its sleep always ends") {
  for (int round = 0; round < 300; ++round) {
    bool slept_out = true;
    std::jthread sleeper([&](std::stop_token stop) { slept_out = win::system_clock().sleep(1h, stop); });
    win::system_clock().sleep(1ms);
    sleeper.request_stop();
    sleeper.join();
    REQUIRE(!slept_out);
  }
}
