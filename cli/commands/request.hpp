// The one message that this program sends to the desktop application, for the command line and the browser alike.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json/describe.hpp"
#include "common/json/value.hpp"

namespace commands {

inline constexpr std::uint16_t protocol_version = 1;

// clang-format off
enum class CommandKind : std::uint8_t {
  status, connect, disconnect, reconnect, toggle, configs, select, refresh, mode, ip, watch, ready, open, speedtest,
  router, pause, profile, gaming, latency, balancer, autotune, config,
};
// clang-format on

constexpr auto describe(json::Tag<CommandKind>) {
  return json::names("status", "connect", "disconnect", "reconnect", "toggle", "configs", "select", "refresh", "mode",
                     "ip", "watch", "ready", "open", "speedtest", "router", "pause", "profile", "gaming", "latency",
                     "balancer", "autotune", "config");
}

// Names the latest disconnect that any browser asked for. It is only ever compared as a whole.
using BrowserStopMarker = std::array<std::uint8_t, 20>;

struct Arguments {
  std::optional<std::string> config;
  std::optional<std::string> location;
  std::optional<std::string> mode;
  std::optional<std::string> server;
  std::optional<std::string> route;
  std::optional<std::string> action;
  std::optional<std::string> router;
  std::optional<std::string> profile;
  std::optional<std::string> game;
  std::optional<std::uint16_t> minutes;
  std::optional<json::Value> body;
  std::optional<std::string> revision;
  std::optional<BrowserStopMarker> browser_stop;
};

constexpr auto describe(json::Tag<Arguments>) {
  using T = Arguments;
  const auto argument = [](std::string_view key, auto member) { return json::field(key, member).sparse(); };
  return json::record("Arguments", argument("config", &T::config), argument("location", &T::location),
                      argument("mode", &T::mode), argument("server", &T::server), argument("route", &T::route),
                      argument("action", &T::action), argument("router", &T::router), argument("profile", &T::profile),
                      argument("game", &T::game), argument("minutes", &T::minutes), argument("body", &T::body),
                      argument("revision", &T::revision), argument("browserStop", &T::browser_stop));
}

struct Request {
  std::uint16_t v = protocol_version;
  std::uint64_t id = 1;  // a connection carries one request, so there is nothing to tell apart
  CommandKind cmd = CommandKind::status;
  Arguments args;
};

constexpr auto describe(json::Tag<Request>) {
  return json::record("Request", json::field("v", &Request::v), json::field("id", &Request::id),
                      json::field("cmd", &Request::cmd), json::field("args", &Request::args));
}

// Compact, without a line end.
std::string serialize_request(const Request& request);

}  // namespace commands
