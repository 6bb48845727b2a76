// Prints the least nanoseconds for one event through the real callback, the same for one update of a hash map under a
// lock, and how often the callback allocated.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <unordered_map>

#include <fmt/core.h>

#include "service/lanes/net_usage/events.hpp"

namespace {

constexpr std::size_t event_count = 4096;
constexpr int repeats = 16;
constexpr std::uint32_t packet_size = 1400;

std::size_t allocations = 0;

struct Payload {
  std::uint32_t pid;
  std::uint32_t size;
  std::array<std::uint8_t, 32> addresses;
};

std::mutex floor_mutex;
std::unordered_map<std::uint32_t, std::uint64_t> floor_map;

void WINAPI floor_callback(EVENT_RECORD* event) {
  const auto* payload = static_cast<const Payload*>(event->UserData);
  const std::lock_guard lock(floor_mutex);
  floor_map[payload->pid] += payload->size;
}

// Through a pointer, as Windows calls it.
[[gnu::noipa]] double nanoseconds_per_event(PEVENT_RECORD_CALLBACK callback, std::vector<EVENT_RECORD>& events) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) {
    for (EVENT_RECORD& event : events) callback(&event);
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / repeats /
         event_count;
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  return std::malloc(size);
}

int wmain() {
  // Two hundred processes, over every protocol and in both directions, in no order.
  void* const context = net_usage::begin_counting();
  std::minstd_rand random;
  std::vector<Payload> payloads(event_count);
  std::vector<EVENT_RECORD> events;
  for (Payload& payload : payloads) {
    payload = {.pid = static_cast<std::uint32_t>(1000 + random() % 200 * 52), .size = packet_size};
    payload.addresses.fill(0x20);
    events.push_back({.UserDataLength = sizeof payload, .UserData = &payload, .UserContext = context});
    events.back().EventHeader.ProviderId = net_usage::kernel_network;
    events.back().EventHeader.EventDescriptor.Id = std::array{10, 11, 26, 27, 42, 43, 58, 59}[random() % 8];
  }

  double product = 1e9;
  double floor = 1e9;
  std::size_t allocated = 0;
  for (int window = 0; window < 200; ++window) {
    floor = std::min(floor, nanoseconds_per_event(floor_callback, events));
    const std::size_t before = allocations;
    product = std::min(product, nanoseconds_per_event(net_usage::net_usage_event_callback, events));
    allocated += allocations - before;

    std::uint64_t bytes = 0;
    for (const auto& sample : net_usage::take_net_usage_samples()) bytes += sample.bytes.sent + sample.bytes.received;
    if (bytes != packet_size * event_count * repeats) return 1;
  }
  fmt::print("{} {} {}", product, floor, allocated);
  return 0;
}
