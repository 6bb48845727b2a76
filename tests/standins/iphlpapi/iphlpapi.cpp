// The IP Helper of a machine that is the same wherever the tests run: a loopback adapter, a dual-stack "Ethernet" that
// has the default routes, and the TUN adapter of each running stand-in core, which takes those routes over.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <cstring>

#include "common/base/ip_address.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "tests/standins/controls.hpp"

namespace {

struct Adapter {
  std::string name;
  IFTYPE type;
  std::vector<SOCKADDR_INET> addresses;
  bool routed;
  ULONG index = 0;

  NET_LUID luid() const { return {.Value = ULONG64{type} << 48 | ULONG64{index} << 24}; }
};

SOCKADDR_INET socket_address(std::string_view cidr) {
  const base::IpAddress address = base::IpPrefix::parse_canonical(cidr).value().address;
  SOCKADDR_INET socket{};
  if (address.is_v4()) {
    socket.si_family = AF_INET;
    std::memcpy(&socket.Ipv4.sin_addr, address.octets.data(), 4);
  } else {
    socket.si_family = AF_INET6;
    std::memcpy(&socket.Ipv6.sin6_addr, address.octets.data(), 16);
  }
  return socket;
}

std::vector<Adapter> adapters() {
  std::vector<Adapter> all{
      {"Loopback", IF_TYPE_SOFTWARE_LOOPBACK, {socket_address("127.0.0.1/8"), socket_address("::1/128")}, false},
      {"Ethernet",
       IF_TYPE_ETHERNET_CSMACD,
       {socket_address("192.0.2.10/24"), socket_address("2001:db8::10/64")},
       true}};

  for (const auto& entry : win::list_directory(standin::adapters_dir()).value_or(std::vector<win::DirectoryEntry>())) {
    const auto tun = json::parse(win::read_file(entry.path).value_or(""));
    if (!tun || !standin::is_held(entry.path)) continue;
    all.push_back({std::string(*(*tun)["name"].as_string()), IF_TYPE_PROP_VIRTUAL, {}, *(*tun)["routed"].as_bool()});
    for (const json::Value& cidr : *(*tun)["addresses"].as_array()) {
      all.back().addresses.push_back(socket_address(*cidr.as_string()));
    }
  }
  for (ULONG i = 0; i < all.size(); ++i) all[i].index = i + 1;
  return all;
}

std::optional<Adapter> best_adapter(ADDRESS_FAMILY family) {
  std::optional<Adapter> best;
  for (const Adapter& adapter : adapters()) {
    if (adapter.routed && std::ranges::count(adapter.addresses, family, &SOCKADDR_INET::si_family)) best = adapter;
  }
  return best;
}

// All that one adapter takes of the caller's buffer.
struct AdapterRow {
  IP_ADAPTER_ADDRESSES head;
  wchar_t name[256];
  IP_ADAPTER_UNICAST_ADDRESS unicast[4];
  SOCKADDR_INET addresses[4];
};

void fill(AdapterRow& row, const Adapter& adapter, ULONG family) {
  row = {};
  base::to_wide(adapter.name).copy(row.name, std::size(row.name) - 1);
  row.head.Length = sizeof row.head;
  row.head.FriendlyName = row.name;
  row.head.IfType = adapter.type;
  row.head.OperStatus = IfOperStatusUp;
  row.head.IfIndex = row.head.Ipv6IfIndex = adapter.index;
  row.head.Luid = adapter.luid();
  for (std::size_t i = std::min(adapter.addresses.size(), std::size(row.addresses)); i-- > 0;) {
    const ADDRESS_FAMILY own = adapter.addresses[i].si_family;
    if (family != AF_UNSPEC && family != own) continue;
    row.addresses[i] = adapter.addresses[i];
    row.unicast[i].Length = sizeof row.unicast[i];
    row.unicast[i].Address = {reinterpret_cast<SOCKADDR*>(&row.addresses[i]),
                              own == AF_INET ? int{sizeof(SOCKADDR_IN)} : int{sizeof(SOCKADDR_IN6)}};
    row.unicast[i].Next = std::exchange(row.head.FirstUnicastAddress, &row.unicast[i]);
  }
}

}  // namespace

extern "C" {

__declspec(dllexport) ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG, void*, IP_ADAPTER_ADDRESSES* buffer,
                                                        ULONG* size) {
  const std::vector<Adapter> all = adapters();
  const ULONG needed = all.size() * sizeof(AdapterRow);
  if (!buffer || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  auto* rows = reinterpret_cast<AdapterRow*>(buffer);
  for (std::size_t i = 0; i < all.size(); ++i) {
    fill(rows[i], all[i], family);
    if (i > 0) rows[i - 1].head.Next = &rows[i].head;
  }
  return NO_ERROR;
}

__declspec(dllexport) DWORD WINAPI GetBestInterfaceEx(sockaddr* destination, DWORD* index) {
  if (destination->sa_family != AF_INET && destination->sa_family != AF_INET6) return ERROR_INVALID_PARAMETER;
  const auto best = best_adapter(destination->sa_family);
  if (!best) return ERROR_NETWORK_UNREACHABLE;
  *index = best->index;
  return NO_ERROR;
}

// Every route here is a default route.
__declspec(dllexport) DWORD WINAPI GetBestRoute2(NET_LUID*, NET_IFINDEX, const SOCKADDR_INET*,
                                                 const SOCKADDR_INET* destination, ULONG, MIB_IPFORWARD_ROW2* route,
                                                 SOCKADDR_INET* source) {
  if (!destination || !route || !source) return ERROR_INVALID_PARAMETER;
  const auto best = best_adapter(destination->si_family);
  if (!best) return ERROR_NETWORK_UNREACHABLE;
  *route = {.InterfaceLuid = best->luid(), .InterfaceIndex = best->index};
  route->DestinationPrefix.Prefix.si_family = destination->si_family;
  *source = *std::ranges::find(best->addresses, destination->si_family, &SOCKADDR_INET::si_family);
  return NO_ERROR;
}

__declspec(dllexport) DWORD WINAPI ConvertInterfaceAliasToLuid(const wchar_t* alias, NET_LUID* luid) {
  for (const Adapter& adapter : adapters()) {
    if (!base::equals_ignore_ascii_case(adapter.name, base::to_utf8(alias))) continue;
    *luid = adapter.luid();
    return NO_ERROR;
  }
  return ERROR_INVALID_PARAMETER;
}

}  // extern "C"
