#include "service/tun/staged_config.hpp"

#include <algorithm>

#include "common/json/value.hpp"
#include "common/win/file.hpp"
#include "service/tun/route_proof.hpp"

namespace tun {
namespace {

using json::Array;
using json::Value;

struct Promise {
  Value name;
  Value ipv4;
  Value ipv6;
  bool ipv6_optional;
};

// Null unless exactly one inbound has the text "tun" under `kind`.
Value find_single_tun_inbound(const Value& config, std::string_view kind) {
  const Array* inbounds = config["inbounds"].as_array();
  const auto is_tun = [&](const Value& inbound) { return inbound[kind].as_string() == "tun"; };
  if (!inbounds || std::ranges::count_if(*inbounds, is_tun) != 1) return {};
  return *std::ranges::find_if(*inbounds, is_tun);
}

bool address_list_matches_proof(const Value& list, const Promise& promise) {
  return list == Array{promise.ipv4, promise.ipv6} || list == Array{promise.ipv6, promise.ipv4} ||
         (promise.ipv6_optional && list == Array{promise.ipv4});
}

bool check_sing_box_tun_inbound(const Value& inbound, const Promise& promise) {
  return inbound["interface_name"] == promise.name && address_list_matches_proof(inbound["address"], promise);
}

bool check_xray_tun_settings(const Value& settings, const Promise& promise) {
  return settings["name"] == promise.name && address_list_matches_proof(settings["gateway"], promise);
}

bool check_mihomo_tun(const Value& tun, const Promise& promise) {
  const Value* ipv6 = tun.find("inet6-address");
  return tun["device"] == promise.name && tun["inet4-address"] == Array{promise.ipv4} &&
         (ipv6 ? *ipv6 == Array{promise.ipv6} : promise.ipv6_optional);
}

bool keeps_promise(const Value& config, protocol::CoreEngine engine, const Promise& promise) {
  using enum protocol::CoreEngine;
  if (engine == sing_box) return check_sing_box_tun_inbound(find_single_tun_inbound(config, "type"), promise);
  if (engine == xray) return check_xray_tun_settings(find_single_tun_inbound(config, "protocol")["settings"], promise);
  return check_mihomo_tun(config["tun"], promise);
}

}  // namespace

Result<> inspect_staged_tun_config(Network& network, const win::Path& config, protocol::CoreEngine engine,
                                   const protocol::TunRouteProof& proof) {
  const auto text = TRY(win::read_file(config).context("не удалось прочитать staged Windows TUN-конфиг {}", config));
  const Value parsed = TRY(json::parse(text).context("staged Windows TUN-конфиг не является ожидаемым JSON"));
  const bool ipv6_optional = !has_ipv6_stack(TRY(network.adapters()), proof.interface_name);
  if (!keeps_promise(parsed, engine, {proof.interface_name, proof.ipv4_cidr, proof.ipv6_cidr, ipv6_optional})) {
    return fail("staged Windows TUN-конфиг не совпадает с подтверждением dual-stack маршрутов");
  }
  return {};
}

}  // namespace tun
