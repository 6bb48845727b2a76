// The requests and the status of the DPI-bypass lane.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/protocol/source_file.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

struct CustomStrategy {
  std::string id;
  std::vector<std::vector<std::string>> chains;  // each a list of arguments
  bool operator==(const CustomStrategy&) const = default;
};
constexpr auto describe(json::Tag<CustomStrategy>) {
  using T = CustomStrategy;
  return json::record("CustomStrategy", field("id", &T::id), field("chains", &T::chains));
}

struct UserList {
  std::string id;
  std::vector<std::string> domains;
  std::string strategy;
  bool operator==(const UserList&) const = default;
};
constexpr auto describe(json::Tag<UserList>) {
  using T = UserList;
  return json::record("UserList", field("id", &T::id), field("domains", &T::domains), field("strategy", &T::strategy));
}

struct ZapretStartRequest {
  std::uint16_t protocol = 0;
  std::uint16_t lane = 0;
  SourceFile manifest;
  std::string signature;
  std::string files_dir;
  std::string strategy;
  std::optional<std::string> discord_strategy;
  std::optional<std::uint32_t> interface_index;
  std::vector<std::string> exclude;  // addresses of VPN servers, which the bypass leaves alone
  bool games = false;
  std::vector<CustomStrategy> custom;
  std::vector<UserList> lists;
  std::optional<std::string> games_strategy;
};
constexpr auto describe(json::Tag<ZapretStartRequest>) {
  using T = ZapretStartRequest;
  return json::record("ZapretStartRequest", field("protocol", &T::protocol), field("lane", &T::lane),
                      field("manifest", &T::manifest), field("signature", &T::signature),
                      field("files_dir", &T::files_dir), field("strategy", &T::strategy),
                      field("discord_strategy", &T::discord_strategy).defaulted(),
                      field("interface_index", &T::interface_index), field("exclude", &T::exclude),
                      field("games", &T::games).defaulted(), field("custom", &T::custom).defaulted(),
                      field("lists", &T::lists).defaulted(), field("games_strategy", &T::games_strategy).defaulted())
      .tagged("zapret_start");
}

struct ZapretStopRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<ZapretStopRequest> tag) {
  return protocol_only(tag, "zapret_stop", "ServiceRequest::ZapretStop");
}

struct ZapretStatusRequest {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<ZapretStatusRequest> tag) {
  return protocol_only(tag, "zapret_status", "ServiceRequest::ZapretStatus");
}

struct ZapretStatus {
  std::uint16_t lane = 0;
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> strategy;
  std::optional<std::string> discord_strategy;
  std::optional<std::string> manifest_sha256;
  std::optional<std::string> exit;  // how the process ended
  bool games = false;
  std::optional<std::string> customization;
  std::optional<std::string> games_strategy;
  bool operator==(const ZapretStatus&) const = default;
};
constexpr auto describe(json::Tag<ZapretStatus>) {
  using T = ZapretStatus;
  return json::record("ZapretStatus", field("lane", &T::lane), field("running", &T::running), field("pid", &T::pid),
                      field("strategy", &T::strategy), field("discord_strategy", &T::discord_strategy).sparse(),
                      field("manifest_sha256", &T::manifest_sha256), field("exit", &T::exit),
                      field("games", &T::games).sparse(), field("customization", &T::customization).sparse(),
                      field("games_strategy", &T::games_strategy).sparse());
}

struct ZapretResponse {
  ZapretStatus status;
};
constexpr auto describe(json::Tag<ZapretResponse>) {
  return json::alternative("zapret", "ServiceResponse::Zapret", field("status", &ZapretResponse::status));
}

}  // namespace protocol
