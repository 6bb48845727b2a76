#include "service/lanes/net_usage/events.hpp"

#include <atomic>
#include <cstring>
#include <optional>

#include "common/base/guarded.hpp"

namespace net_usage {
namespace {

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

// The provider's TCP and UDP data events are 10, 11, 26, 27, 42, 43, 58 and 59: bit 0 tells a receive, bit 4 IPv6 and
// bit 5 UDP. Reading the bits spares the callback a jump that the mixed traffic of a machine would keep mispredicting.
std::optional<EventKind> classify(USHORT id) {
  constexpr unsigned kind_bits = 0x31;
  if (id >= 64 || (id & ~kind_bits) != 10) return std::nullopt;
  return EventKind{(id & 0x01) == 0, (id & 0x10) != 0 ? ipv6_size : ipv4_size};
}

std::uint64_t load_u64(const unsigned char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// ::1, or 127.x.y.z mapped into IPv6.
bool is_loopback_v6(const unsigned char* address) {
  constexpr std::uint64_t loopback_low = std::uint64_t{1} << 56;
  constexpr std::uint64_t mapped_loopback_low = 0x7F'FF'FF'00'00ULL;  // the bytes 00 00 FF FF 7F, little-endian
  const std::uint64_t low = load_u64(address + 8);
  return load_u64(address) == 0 && (low == loopback_low || (low & 0xFF'FF'FF'FF'FFULL) == mapped_loopback_low);
}

bool is_loopback(const unsigned char* address, std::size_t size) {
  return size == ipv4_size ? address[0] == 127 : is_loopback_v6(address);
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
  const auto* first = static_cast<const unsigned char*>(event->UserData) + sizeof transfer;
  const unsigned char* second = first + kind->address_size;
  if (transfer.pid == 0 || transfer.size == 0) return;
  if (is_loopback(first, kind->address_size) || is_loopback(second, kind->address_size)) return;

  const std::uint64_t size = transfer.size;
  samples.lock()->add(transfer.pid, {.sent = kind->sent ? size : 0, .received = kind->sent ? 0 : size});
}

std::vector<Sample> take_net_usage_samples() {
  return samples.lock()->take();
}

}  // namespace net_usage
