#include "service/tun/network.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstring>
#include <cwchar>

#include "common/base/unicode.hpp"
#include "common/win/library.hpp"
#include "service/foundation/log.hpp"

namespace tun {
namespace {

using base::IpAddress;

constexpr std::size_t max_adapter_name = 1'024;

SOCKADDR_INET to_socket_address(const IpAddress& address) {
  SOCKADDR_INET socket_address;
  std::memset(&socket_address, 0, sizeof socket_address);
  socket_address.si_family = address.is_v4() ? AF_INET : AF_INET6;
  void* octets = address.is_v4() ? static_cast<void*>(&socket_address.Ipv4.sin_addr) : &socket_address.Ipv6.sin6_addr;
  std::memcpy(octets, address.octets.data(), address.bytes().size());
  return socket_address;
}

std::optional<IpAddress> from_socket_address(const SOCKADDR* socket_address) {
  const auto* inet = reinterpret_cast<const SOCKADDR_INET*>(socket_address);
  if (!inet || (inet->si_family != AF_INET && inet->si_family != AF_INET6)) return std::nullopt;
  IpAddress address{inet->si_family == AF_INET ? base::IpVersion::v4 : base::IpVersion::v6};
  const void* octets = address.is_v4() ? static_cast<const void*>(&inet->Ipv4.sin_addr) : &inet->Ipv6.sin6_addr;
  std::memcpy(address.octets.data(), octets, address.bytes().size());
  return address;
}

Adapter describe(const IP_ADAPTER_ADDRESSES& entry) {
  Adapter adapter{.ipv4_index = entry.IfIndex,
                  .ipv6_index = entry.Ipv6IfIndex,
                  .is_loopback = entry.IfType == IF_TYPE_SOFTWARE_LOOPBACK};
  if (entry.FriendlyName && wcsnlen(entry.FriendlyName, max_adapter_name + 1) <= max_adapter_name) {
    adapter.name = base::to_utf8(entry.FriendlyName);
  }
  for (const auto* unicast = entry.FirstUnicastAddress; unicast; unicast = unicast->Next) {
    if (const auto address = from_socket_address(unicast->Address.lpSockaddr)) adapter.addresses.push_back(*address);
  }
  return adapter;
}

class SystemNetwork final : public Network {
 public:
  Result<std::vector<Adapter>> adapters() override {
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 15'360;
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::vector<std::uint64_t> buffer((size + 7) / 8);
      auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
      const ULONG status = LATE_IMPORT(iphlpapi, GetAdaptersAddresses)(AF_UNSPEC, flags, nullptr, first, &size);
      if (status == ERROR_BUFFER_OVERFLOW) continue;
      if (status != NO_ERROR) return fail("не удалось прочитать сетевые адаптеры Windows: код {}", status);
      std::vector<Adapter> found;
      for (const auto* entry = first; entry; entry = entry->Next) found.push_back(describe(*entry));
      return found;
    }
    return fail("Windows вернула нестабильный список сетевых адаптеров");
  }

  Result<std::optional<std::uint32_t>> best_interface_for(const IpAddress& address) override {
    SOCKADDR_INET destination = to_socket_address(address);
    DWORD index = 0;
    switch (const DWORD status =
                LATE_IMPORT(iphlpapi, GetBestInterfaceEx)(reinterpret_cast<SOCKADDR*>(&destination), &index)) {
      case NO_ERROR: return index;
      case ERROR_NO_NETWORK:
      case ERROR_NETWORK_UNREACHABLE:
      case ERROR_HOST_UNREACHABLE:
      case ERROR_CAN_NOT_COMPLETE: return std::nullopt;
      default:
        foundation::append_windows_tun_log("маршруты: GetBestInterfaceEx для {} вернул код {}", address.text(), status);
        return fail("не удалось определить активный маршрут Windows: код {}", status);
    }
  }

  std::optional<unsigned> route_prefix_length(const IpAddress& address, std::uint32_t index) override {
    const SOCKADDR_INET destination = to_socket_address(address);
    MIB_IPFORWARD_ROW2 route{};
    SOCKADDR_INET source{};
    const auto find = LATE_IMPORT(iphlpapi, GetBestRoute2);
    if (find(nullptr, index, nullptr, &destination, 0, &route, &source) != NO_ERROR) return std::nullopt;
    return route.DestinationPrefix.PrefixLength;
  }
};

}  // namespace

Network& system_network() {
  static SystemNetwork network;
  return network;
}

}  // namespace tun
