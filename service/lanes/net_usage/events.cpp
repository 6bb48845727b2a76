#include "service/lanes/net_usage/events.hpp"

#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/base/guarded.hpp"

namespace net_usage {
namespace {

using namespace std::string_view_literals;

// A consumer's context is its generation. This moves on when the consumer's time is over, and so matches none then.
constinit std::atomic<std::uintptr_t> live_trace_generation = 1;
base::Guarded<NetUsageSamples> samples;

constexpr std::size_t ipv4_size = 4;
constexpr std::size_t ipv6_size = 16;

// How every send and receive event begins. The two addresses follow.
struct Transfer {
  std::uint32_t pid;
  std::uint32_t size;
};

struct EventKind {
  bool sent;
  std::size_t address_size;
};

// In each pair TCP comes first, then UDP.
std::optional<EventKind> classify(USHORT id) {
  if (id == 10 || id == 42) return EventKind{true, ipv4_size};
  if (id == 11 || id == 43) return EventKind{false, ipv4_size};
  if (id == 26 || id == 58) return EventKind{true, ipv6_size};
  if (id == 27 || id == 59) return EventKind{false, ipv6_size};
  return std::nullopt;
}

bool is_loopback_v6(std::string_view address) {
  constexpr auto loopback = "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1"sv;
  constexpr auto mapped_loopback = "\0\0\0\0\0\0\0\0\0\0\xFF\xFF\x7F"sv;
  return address.front() == 0 && (address == loopback || address.starts_with(mapped_loopback));
}

bool is_loopback(std::string_view address) {
  return address.size() == ipv4_size ? address.front() == 127 : is_loopback_v6(address);
}

}  // namespace

void* begin_counting() {
  take_net_usage_samples();
  return reinterpret_cast<void*>(++live_trace_generation);
}

void end_counting() {
  ++live_trace_generation;
}

void WINAPI net_usage_event_callback(EVENT_RECORD* event) {
  if (reinterpret_cast<std::uintptr_t>(event->UserContext) != live_trace_generation) return;
  if (event->EventHeader.ProviderId != kernel_network || !event->UserData) return;
  const std::optional<EventKind> kind = classify(event->EventHeader.EventDescriptor.Id);
  if (!kind || event->UserDataLength < sizeof(Transfer) + 2 * kind->address_size) return;

  Transfer transfer;
  std::memcpy(&transfer, event->UserData, sizeof transfer);
  const char* first = static_cast<const char*>(event->UserData) + sizeof transfer;
  const char* second = first + kind->address_size;
  if (transfer.pid == 0 || transfer.size == 0) return;
  if (is_loopback({first, kind->address_size}) || is_loopback({second, kind->address_size})) return;

  samples.lock()->add(transfer.pid,
                      kind->sent ? ProcessBytes{.sent = transfer.size} : ProcessBytes{.received = transfer.size});
}

std::vector<Sample> take_net_usage_samples() {
  return samples.lock()->take();
}

}  // namespace net_usage
