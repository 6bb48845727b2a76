// The requests and statuses of the two lanes that capture game traffic into a local SOCKS5 bridge: game attach, for a
// game on this computer, and console share, for a console or a phone behind the Windows hotspot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/ip_address.hpp"
#include "service/protocol/source_file.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

// Dotted decimal on the wire.
struct Ipv4Address {
  base::IpAddress address;
  bool operator==(const Ipv4Address&) const = default;
};

// The first and the last, inclusive. The first octet of an address is the most significant of its number.
using PortRange = std::array<std::uint16_t, 2>;
using AddressRange = std::array<std::uint32_t, 2>;

// The signed bundle that holds the packet-capture driver.
struct ConsoleDriverSource {
  SourceFile manifest;
  std::string signature;
  std::string files_dir;
  bool operator==(const ConsoleDriverSource&) const = default;
};
constexpr auto describe(json::Tag<ConsoleDriverSource>) {
  using T = ConsoleDriverSource;
  return json::record("ConsoleDriverSource", field("manifest", &T::manifest), field("signature", &T::signature),
                      field("files_dir", &T::files_dir));
}

// Each text is an IPv4 address or prefix.
struct GameAttachRegionBlock {
  std::vector<std::string> blocked;
  std::optional<std::vector<std::string>> allowed;
  bool operator==(const GameAttachRegionBlock&) const = default;
};
constexpr auto describe(json::Tag<GameAttachRegionBlock>) {
  using T = GameAttachRegionBlock;
  return json::record("GameAttachRegionBlock", field("blocked", &T::blocked).defaulted(),
                      field("allowed", &T::allowed).defaulted());
}

struct GameAttachRequest {
  Ipv4Address local_address;
  std::vector<std::uint16_t> ports;  // the game's local UDP ports
  std::uint16_t socks_port = 0;
  std::string username;
  std::string password;
  ConsoleDriverSource driver;
  std::optional<GameAttachRegionBlock> region_block;
  bool operator==(const GameAttachRequest&) const = default;
};
constexpr auto describe(json::Tag<GameAttachRequest>) {
  using T = GameAttachRequest;
  return json::record("GameAttachRequest", field("local_address", &T::local_address), field("ports", &T::ports),
                      field("socks_port", &T::socks_port), field("username", &T::username),
                      field("password", &T::password), field("driver", &T::driver),
                      field("region_block", &T::region_block).defaulted());
}

struct GameAttachApplyRequest {
  std::uint16_t protocol = 0;
  std::uint16_t lane = 0;
  GameAttachRequest attach;
};
constexpr auto describe(json::Tag<GameAttachApplyRequest>) {
  using T = GameAttachApplyRequest;
  return json::alternative("game_attach_apply", "ServiceRequest::GameAttachApply", field("protocol", &T::protocol),
                           field("lane", &T::lane), field("attach", &T::attach));
}

struct GameAttachRestoreRequest {
  std::uint16_t protocol = 0;
  std::optional<std::uint16_t> socks_port;  // none ends whichever capture is held
};
constexpr auto describe(json::Tag<GameAttachRestoreRequest>) {
  using T = GameAttachRestoreRequest;
  return json::alternative("game_attach_restore", "ServiceRequest::GameAttachRestore", field("protocol", &T::protocol),
                           field("socks_port", &T::socks_port).defaulted());
}

struct GameAttachStatusRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<GameAttachStatusRequest> tag) {
  return protocol_only(tag, "game_attach_status", "ServiceRequest::GameAttachStatus");
}

struct GameAttachStatus {
  std::uint16_t lane = 0;
  bool applied = false;
  std::uint32_t flows = 0;
  std::uint64_t uplink = 0;
  std::uint64_t downlink = 0;
  std::uint64_t dropped = 0;
  std::uint64_t region_rejected = 0;
  std::uint32_t left_direct = 0;
  std::uint32_t direct_now = 0;
  std::string stop_reason;
  bool operator==(const GameAttachStatus&) const = default;
};
constexpr auto describe(json::Tag<GameAttachStatus>) {
  using T = GameAttachStatus;
  return json::record("GameAttachStatus", field("lane", &T::lane), field("applied", &T::applied),
                      field("flows", &T::flows), field("uplink", &T::uplink), field("downlink", &T::downlink),
                      field("dropped", &T::dropped), field("region_rejected", &T::region_rejected),
                      field("left_direct", &T::left_direct), field("direct_now", &T::direct_now),
                      field("stop_reason", &T::stop_reason));
}

struct GameAttachResponse {
  GameAttachStatus status;
};
constexpr auto describe(json::Tag<GameAttachResponse>) {
  return json::alternative("game_attach", "ServiceResponse::GameAttach", field("status", &GameAttachResponse::status));
}

struct ConsolePhoneTargets {
  std::optional<std::vector<AddressRange>> addresses;
  std::vector<AddressRange> excluded;
  std::vector<PortRange> ports;
  bool operator==(const ConsolePhoneTargets&) const = default;
};
constexpr auto describe(json::Tag<ConsolePhoneTargets>) {
  using T = ConsolePhoneTargets;
  return json::record("ConsolePhoneTargets", field("addresses", &T::addresses), field("excluded", &T::excluded),
                      field("ports", &T::ports));
}

struct ConsoleCaptureRequest {
  Ipv4Address scope;  // the hotspot's own address
  std::uint16_t socks_port = 0;
  std::string username;
  std::string password;
  ConsoleDriverSource driver;
  std::vector<PortRange> game_source_ports;
  bool region_lock = true;
  std::optional<ConsolePhoneTargets> phone_targets;
  bool operator==(const ConsoleCaptureRequest&) const = default;
};
constexpr auto describe(json::Tag<ConsoleCaptureRequest>) {
  using T = ConsoleCaptureRequest;
  return json::record("ConsoleCaptureRequest", field("scope", &T::scope), field("socks_port", &T::socks_port),
                      field("username", &T::username), field("password", &T::password), field("driver", &T::driver),
                      field("game_source_ports", &T::game_source_ports).defaulted(),
                      field("region_lock", &T::region_lock).defaulted(),
                      field("phone_targets", &T::phone_targets).defaulted());
}

struct ConsoleShareApplyRequest {
  std::uint16_t protocol = 0;
  std::uint16_t lane = 0;
  ConsoleCaptureRequest capture;
};
constexpr auto describe(json::Tag<ConsoleShareApplyRequest>) {
  using T = ConsoleShareApplyRequest;
  return json::alternative("console_share_apply", "ServiceRequest::ConsoleShareApply", field("protocol", &T::protocol),
                           field("lane", &T::lane), field("capture", &T::capture));
}

struct ConsoleShareRestoreRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<ConsoleShareRestoreRequest> tag) {
  return protocol_only(tag, "console_share_restore", "ServiceRequest::ConsoleShareRestore");
}

struct ConsoleShareStatusRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<ConsoleShareStatusRequest> tag) {
  return protocol_only(tag, "console_share_status", "ServiceRequest::ConsoleShareStatus");
}

struct ConsoleShareStatus {
  std::uint16_t lane = 0;
  bool applied = false;
  std::uint32_t flows = 0;
  std::uint64_t uplink = 0;
  std::uint64_t downlink = 0;
  std::uint64_t dropped = 0;
  std::uint32_t ended_unanswered = 0;
  std::uint32_t ended_unanswered_destinations = 0;
  std::uint32_t answered_links = 0;
  std::string stop_reason;
  bool nat_copies_seen = false;
  bool operator==(const ConsoleShareStatus&) const = default;
};
constexpr auto describe(json::Tag<ConsoleShareStatus>) {
  using T = ConsoleShareStatus;
  return json::record("ConsoleShareStatus", field("lane", &T::lane), field("applied", &T::applied),
                      field("flows", &T::flows), field("uplink", &T::uplink), field("downlink", &T::downlink),
                      field("dropped", &T::dropped), field("ended_unanswered", &T::ended_unanswered),
                      field("ended_unanswered_destinations", &T::ended_unanswered_destinations),
                      field("answered_links", &T::answered_links), field("stop_reason", &T::stop_reason),
                      field("nat_copies_seen", &T::nat_copies_seen));
}

struct ConsoleShareResponse {
  ConsoleShareStatus status;
};
constexpr auto describe(json::Tag<ConsoleShareResponse>) {
  return json::alternative("console_share", "ServiceResponse::ConsoleShare",
                           field("status", &ConsoleShareResponse::status));
}

}  // namespace protocol
