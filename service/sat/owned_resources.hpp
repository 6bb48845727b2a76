// What a SAT session set up in the system, as its journal lists it. Nothing in this service acts on these resources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/describe.hpp"

namespace sat {

using json::field;

struct AdapterOwnership {
  std::optional<std::uint64_t> luid;  // not known until the adapter exists
  std::string name;
  std::string requested_guid;
};
constexpr auto describe(json::Tag<AdapterOwnership>) {
  using T = AdapterOwnership;
  return json::record("AdapterOwnership", field("luid", &T::luid).defaulted(), field("name", &T::name),
                      field("requested_guid", &T::requested_guid));
}

enum class WfpMode : std::uint8_t { disabled, fail_closed };
constexpr auto describe(json::Tag<WfpMode>) {
  return json::names("disabled", "fail_closed");
}

struct WfpOwnership {
  WfpMode mode = WfpMode::disabled;
  std::string provider_key;
  std::string sublayer_key;
  std::vector<std::string> filter_keys;
  std::vector<std::uint64_t> filter_ids;  // not known until the engine has the filters
};
constexpr auto describe(json::Tag<WfpOwnership>) {
  using T = WfpOwnership;
  return json::record("WfpOwnership", field("mode", &T::mode), field("provider_key", &T::provider_key),
                      field("sublayer_key", &T::sublayer_key), field("filter_keys", &T::filter_keys),
                      field("filter_ids", &T::filter_ids));
}

struct AddressOwnership {
  std::uint64_t interface_luid = 0;
  std::string prefix;
  auto operator<=>(const AddressOwnership&) const = default;
};
constexpr auto describe(json::Tag<AddressOwnership>) {
  using T = AddressOwnership;
  return json::record("AddressOwnership", field("interface_luid", &T::interface_luid), field("prefix", &T::prefix));
}

enum class RouteKind : std::uint8_t { endpoint_escape, tunnel, default_route };
constexpr auto describe(json::Tag<RouteKind>) {
  return json::names("endpoint_escape", "tunnel", "default");
}

struct RouteOwnership {
  std::uint64_t interface_luid = 0;
  std::string destination_prefix;
  std::string next_hop;
  std::uint32_t metric = 0;
  RouteKind kind = RouteKind::endpoint_escape;
  auto operator<=>(const RouteOwnership&) const = default;
};
constexpr auto describe(json::Tag<RouteOwnership>) {
  using T = RouteOwnership;
  return json::record("RouteOwnership", field("interface_luid", &T::interface_luid),
                      field("destination_prefix", &T::destination_prefix), field("next_hop", &T::next_hop),
                      field("metric", &T::metric), field("kind", &T::kind));
}

enum class DnsSource : std::uint8_t { dhcp, manual };
constexpr auto describe(json::Tag<DnsSource>) {
  return json::names("dhcp", "static");
}

// The interface's configuration before the session changed it.
struct DnsSnapshot {
  std::uint64_t interface_luid = 0;
  DnsSource source = DnsSource::dhcp;
  std::vector<std::string> servers;
  std::vector<std::string> search_domains;
  std::optional<std::string> connection_suffix;
  bool register_addresses = false;
  bool use_suffix_when_registering = false;
};
constexpr auto describe(json::Tag<DnsSnapshot>) {
  using T = DnsSnapshot;
  return json::record("DnsSnapshot", field("interface_luid", &T::interface_luid), field("source", &T::source),
                      field("servers", &T::servers), field("search_domains", &T::search_domains),
                      field("connection_suffix", &T::connection_suffix).defaulted(),
                      field("register_addresses", &T::register_addresses),
                      field("use_suffix_when_registering", &T::use_suffix_when_registering));
}

struct DnsOwnership {
  DnsSnapshot snapshot;
  std::vector<std::string> applied_servers;
  std::vector<std::string> applied_search_domains;
};
constexpr auto describe(json::Tag<DnsOwnership>) {
  using T = DnsOwnership;
  return json::record("DnsOwnership", field("snapshot", &T::snapshot), field("applied_servers", &T::applied_servers),
                      field("applied_search_domains", &T::applied_search_domains));
}

struct PacketChannelOwnership {
  std::string pipe_name;
  std::uint32_t expected_sidecar_pid = 0;
};
constexpr auto describe(json::Tag<PacketChannelOwnership>) {
  using T = PacketChannelOwnership;
  return json::record("PacketChannelOwnership", field("pipe_name", &T::pipe_name),
                      field("expected_sidecar_pid", &T::expected_sidecar_pid));
}

// In the order in which a session acquires them.
struct OwnedResources {
  std::optional<AdapterOwnership> adapter;
  std::optional<WfpOwnership> wfp;
  std::vector<AddressOwnership> addresses;
  std::vector<RouteOwnership> endpoint_routes;
  std::optional<DnsOwnership> dns;
  std::vector<RouteOwnership> routes;
  std::optional<PacketChannelOwnership> packet_channel;
  std::vector<RouteOwnership> default_routes;
};
constexpr auto describe(json::Tag<OwnedResources>) {
  using T = OwnedResources;
  return json::record("OwnedResources", field("adapter", &T::adapter).defaulted(), field("wfp", &T::wfp).defaulted(),
                      field("addresses", &T::addresses).defaulted(),
                      field("endpoint_routes", &T::endpoint_routes).defaulted(), field("dns", &T::dns).defaulted(),
                      field("routes", &T::routes).defaulted(), field("packet_channel", &T::packet_channel).defaulted(),
                      field("default_routes", &T::default_routes).defaulted());
}

}  // namespace sat
