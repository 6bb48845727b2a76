#include "service/tun/route_proof.hpp"

#include <algorithm>
#include <array>

#include "common/base/text.hpp"

namespace tun {
namespace {

using base::IpAddress;
using Index = std::optional<std::uint32_t>;

// The first address of a half decides, unless a narrower route, such as one to a DNS server, leads it elsewhere.
struct Half {
  std::string_view first;
  std::string_view second;
};

struct Family {
  std::string_view label;
  std::uint32_t Adapter::* index;
  std::array<Half, 2> halves;
};

constexpr Family ipv4{"IPv4", &Adapter::ipv4_index, {{{"1.1.1.1", "64.1.1.1"}, {"129.1.1.1", "193.1.1.1"}}}};
constexpr Family ipv6{"IPv6", &Adapter::ipv6_index, {{{"2606:4700:4700::1111", "2600:1::1"}, {"8000::1", "9000::1"}}}};

// Interface indexes: the tunnel's, if it holds the promised address, and those to which the two halves lead.
struct FamilyRoutes {
  Index tunnel;
  Index low;
  Index high;

  bool ready() const { return tunnel && low == tunnel && high == tunnel; }
  bool leads_elsewhere() const { return (low && low != tunnel) || (high && high != tunnel); }
};

bool is_named(const Adapter& adapter, std::string_view name) {
  return base::equals_ignore_ascii_case(adapter.name, name);
}

bool is_routable_ipv6(const IpAddress& address) {
  const bool link_local = address.octets[0] == 0xfe && (address.octets[1] & 0xc0) == 0x80;
  return !address.is_v4() && !address.is_unspecified() && !address.is_loopback() && !address.is_multicast() &&
         !link_local;
}

Result<const Adapter*> find_tun_interface(const std::vector<Adapter>& adapters, std::string_view name) {
  const auto is_tunnel = [&](const Adapter& adapter) { return is_named(adapter, name); };
  if (std::ranges::count_if(adapters, is_tunnel) > 1) {
    return fail("Windows обнаружила несколько TUN-интерфейсов с именем {}; отключите дубликаты и повторите подключение",
                name);
  }
  const auto found = std::ranges::find_if(adapters, is_tunnel);
  return found == adapters.end() ? nullptr : &*found;
}

Result<Index> tunnel_index(const Adapter* tunnel, const Family& family, std::string_view cidr, std::string_view name) {
  const auto prefix = base::IpPrefix::parse_canonical(cidr);
  if (!prefix) return fail("Windows TUN transition содержит неверный {} маршрут", family.label);
  if (!tunnel || std::ranges::count(tunnel->addresses, prefix->address) == 0) return std::nullopt;
  const std::uint32_t index = tunnel->*family.index;
  if (index == 0) return fail("Windows вернула некорректный {} индекс TUN-интерфейса {}", family.label, name);
  return index;
}

Result<Index> probe_route_half(Network& network, Index tunnel, const Half& half) {
  const IpAddress first = *IpAddress::parse(half.first);
  const Index found = TRY(network.best_interface_for(first));
  const bool diverted = tunnel && found && found != tunnel && network.route_prefix_length(first, *found) > 1U;
  if (diverted && TRY(network.best_interface_for(*IpAddress::parse(half.second))) == tunnel) return tunnel;
  return found;
}

Result<FamilyRoutes> probe_family(Network& network, const Family& family, Index tunnel) {
  const Index low = TRY(probe_route_half(network, tunnel, family.halves[0]));
  const Index high = TRY(probe_route_half(network, tunnel, family.halves[1]));
  return FamilyRoutes{tunnel, low, high};
}

std::string index_text(Index index) {
  return index ? fmt::format("{}", *index) : "нет";
}

std::string route_family_report(const Family& family, const FamilyRoutes& routes) {
  return fmt::format("{}: expected={} low={} high={}", family.label, index_text(routes.tunnel), index_text(routes.low),
                     index_text(routes.high));
}

}  // namespace

bool has_ipv6_stack(const std::vector<Adapter>& adapters, std::string_view tunnel_name) {
  return std::ranges::any_of(adapters, [&](const Adapter& adapter) {
    return !is_named(adapter, tunnel_name) && !adapter.is_loopback &&
           std::ranges::any_of(adapter.addresses, is_routable_ipv6);
  });
}

Result<> verify_tun_routes(Network& network, const protocol::TunRouteProof& proof,
                           const std::function<void(std::string_view)>& diagnose) {
  const std::string& name = proof.interface_name;
  const auto adapters = TRY(network.adapters());
  const bool needs_ipv6 = has_ipv6_stack(adapters, name);
  const Adapter* tunnel = TRY(find_tun_interface(adapters, name));
  const Index index4 = TRY(tunnel_index(tunnel, ipv4, proof.ipv4_cidr, name));
  const Index index6 = TRY(tunnel_index(tunnel, ipv6, proof.ipv6_cidr, name));
  if (!index4 || !index6) {
    diagnose(fmt::format("маршруты: интерфейс {} не найден по адресу (IPv4={}, IPv6={}, IPv6-стек={})", name,
                         index_text(index4), index_text(index6), needs_ipv6));
  }

  const FamilyRoutes v4 = TRY(probe_family(network, ipv4, index4));
  const FamilyRoutes v6 = TRY(probe_family(network, ipv6, index6));
  if (v4.ready() && (v6.ready() || !needs_ipv6)) return {};

  const bool foreign = v4.leads_elsewhere() || (needs_ipv6 && v6.leads_elsewhere());
  if (foreign) {
    diagnose(fmt::format("маршруты: чужой владелец маршрута — {}; {}; IPv6-стек: {}; не готово",
                         route_family_report(ipv4, v4), route_family_report(ipv6, v6),
                         needs_ipv6 ? "есть" : "отключён"));
  }
  if (!index4) return fail("Windows не подняла TUN-интерфейс {} ({})", name, proof.ipv4_cidr);
  if (needs_ipv6 && !index6) {
    return fail("Windows не назначила IPv6-адрес TUN-интерфейсу {} ({})", name, proof.ipv6_cidr);
  }
  if (foreign) {
    return fail(
        "Windows направляет трафик вне Quenderwick TUN; отключите другие VPN, если они запущены, и повторите "
        "подключение");
  }
  return fail("Windows не создала полный {}-маршрут через Quenderwick TUN", v4.ready() ? ipv6.label : ipv4.label);
}

}  // namespace tun
