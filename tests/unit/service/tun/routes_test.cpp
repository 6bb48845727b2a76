#include <map>

#include "common/base/text.hpp"
#include "service/tun/route_proof.hpp"
#include "service/tun/staged_config.hpp"
#include "tests/support/scratch.hpp"
#include "tests/unit/service/protocol/samples.hpp"

namespace tun {
namespace {

using base::IpAddress;
using base::IpPrefix;
using protocol::sample_proof;

IpAddress ip(std::string_view text) {
  return *IpAddress::parse(text);
}

// A dual-stack machine whose tunnel, interface 7, has taken both halves of each address space from interface 2.
struct Table : Network {
  std::vector<Adapter> list{{"TUN0", 7, 7, false, {ip("172.19.0.1"), ip("fdfe::1")}},
                            {"Ethernet", 2, 2, false, {ip("192.168.1.2"), ip("fe80::2"), ip("2001:db8::2")}},
                            {"Loopback", 1, 1, true, {ip("127.0.0.1"), ip("2001:db8::99")}}};
  std::map<std::string, std::uint32_t> routes{{"0.0.0.0/0", 2}, {"0.0.0.0/1", 7}, {"128.0.0.0/1", 7},
                                              {"::/0", 2},      {"::/1", 7},      {"8000::/1", 7}};

  void lose_ipv6() { list[1].addresses.pop_back(); }

  Result<std::vector<Adapter>> adapters() override { return list; }

  Result<std::optional<std::uint32_t>> best_interface_for(const IpAddress& address) override {
    const auto length = route_prefix_length(address, 0);
    if (!length) return std::nullopt;
    return routes.at(fmt::format("{}/{}", address.masked(*length).text(), *length));
  }

  std::optional<unsigned> route_prefix_length(const IpAddress& address, std::uint32_t) override {
    std::optional<unsigned> longest;
    for (const auto& [text, index] : routes) {
      const IpPrefix prefix = *IpPrefix::parse_canonical(text);
      if (prefix.contains(address)) longest = std::max<unsigned>(longest.value_or(0), prefix.length);
    }
    return longest;
  }
};

TEST_CASE("routes are proven only when every half that could leak leads into the tunnel") {
  const std::string elsewhere =
      "Windows направляет трафик вне Quenderwick TUN; отключите другие VPN, если они запущены, и повторите подключение";
  std::string log;
  const auto verify = [&](Table& table) {
    return verify_tun_routes(table, sample_proof, [&](std::string_view line) { log = line; });
  };
  protocol::check_changes<Table>(
      {}, [&](Table table) { return verify(table); },
      {{[](auto& t) { t.routes["1.1.1.1/32"] = 2; }, ""},
       {[](auto& t) { t.routes["1.1.1.1/32"] = t.routes["64.0.0.0/8"] = 2; }, elsewhere},
       {[](auto& t) { t.routes.erase("8000::/1"); }, elsewhere},
       {[](auto& t) { t.routes.erase("8000::/1"), t.list[0].addresses.pop_back(), t.lose_ipv6(); }, ""},
       {[](auto& t) { t.routes.erase("8000::/1"), t.routes.erase("::/0"); },
        "Windows не создала полный IPv6-маршрут через Quenderwick TUN"},
       {[](auto& t) { t.routes.erase("0.0.0.0/1"), t.routes.erase("0.0.0.0/0"); },
        "Windows не создала полный IPv4-маршрут через Quenderwick TUN"},
       {[](auto& t) { t.list[0].addresses.pop_back(); },
        "Windows не назначила IPv6-адрес TUN-интерфейсу tun0 (fdfe::1/126)"},
       {[](auto& t) { t.list[0].name = "tun1"; }, "Windows не подняла TUN-интерфейс tun0 (172.19.0.1/30)"},
       {[](auto& t) { t.list[0].ipv4_index = 0; }, "Windows вернула некорректный IPv4 индекс TUN-интерфейса tun0"},
       {[](auto& t) { t.list[2].name = "tun0"; },
        "Windows обнаружила несколько TUN-интерфейсов с именем tun0; отключите дубликаты и повторите подключение"},
       {[](auto& t) { t.routes["128.0.0.0/1"] = 12; }, elsewhere}});
  CHECK(log ==
        "маршруты: чужой владелец маршрута — IPv4: expected=7 low=7 high=12; IPv6: expected=7 low=7 high=7; "
        "IPv6-стек: есть; не готово");
}

TEST_CASE("a staged configuration must create exactly the promised interface") {
  using enum protocol::CoreEngine;
  enum Verdict { passes, passes_without_ipv6, fails };
  const struct {
    protocol::CoreEngine engine;
    std::string_view config;
    Verdict verdict;
  } rows[] = {
      {sing_box, R"({"inbounds":[1,{"type":"tun","interface_name":"tun0","address":[V6,V4]}]})", passes},
      {sing_box, R"({"inbounds":[{"type":"tun","interface_name":"tun0","address":[V4]}]})", passes_without_ipv6},
      {sing_box, R"({"inbounds":[{"type":"tun","interface_name":"tun0","address":[V4,V4]}]})", fails},
      {sing_box, R"({"inbounds":[{"type":"tun","interface_name":"TUN0","address":[V4,V6]}]})", fails},
      {sing_box, R"({"inbounds":[{"type":"tun","interface_name":"tun0","address":[V4,V6]},{"type":"tun"}]})", fails},
      {sing_box, "[]", fails},
      {xray, R"({"inbounds":[{"protocol":"tun","settings":{"name":"tun0","gateway":[V4,V6]}}]})", passes},
      {xray, R"({"inbounds":[{"protocol":"tun","settings":{"name":"tun0","gateway":[V4,V6,V6]}}]})", fails},
      {mihomo, R"({"tun":{"device":"tun0","inet4-address":[V4],"inet6-address":[V6]}})", passes},
      {mihomo, R"({"tun":{"device":"tun0","inet4-address":[V4]}})", passes_without_ipv6},
      {mihomo, R"({"tun":{"device":"tun0","inet4-address":[V4],"inet6-address":null}})", fails},
  };
  const Scratch scratch;
  Table dual_stack;
  Table ipv4_only;
  ipv4_only.lose_ipv6();
  for (const auto& row : rows) {
    CAPTURE(row.config);
    const auto text =
        base::replace_all(base::replace_all(row.config, "V4", "\"172.19.0.1/30\""), "V6", "\"fdfe::1/126\"");
    const win::Path config = put_file(scratch / "config", text);
    CHECK(inspect_staged_tun_config(dual_stack, config, row.engine, sample_proof).has_value() ==
          (row.verdict == passes));
    CHECK(inspect_staged_tun_config(ipv4_only, config, row.engine, sample_proof).has_value() == (row.verdict != fails));
  }
}

}  // namespace
}  // namespace tun
