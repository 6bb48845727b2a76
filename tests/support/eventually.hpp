// Waiting for the work of another thread or process.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

// The limit is only there to end a test that would otherwise hang.
bool eventually(auto condition) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 2min;
  for (auto pause = 1ms; !condition(); pause = std::min(2 * pause, 16ms)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}
