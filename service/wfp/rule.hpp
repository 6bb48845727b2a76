// What we ask of the filtering engine, as plain descriptions. A rule is stated once; the engine wants one filter for
// each layer that it covers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/base/ip_address.hpp"
#include "common/base/result.hpp"
#include "service/wfp/platform.hpp"

namespace wfp {

using base::IpVersion;

enum class Direction : std::uint8_t { outbound, inbound };

// Where the engine authorises a new connection.
struct Layer {
  Direction direction;
  IpVersion version;
  GUID key;
};

inline constexpr std::array all_layers{
    Layer{Direction::outbound, IpVersion::v4, layer_connect_v4},
    Layer{Direction::outbound, IpVersion::v6, layer_connect_v6},
    Layer{Direction::inbound, IpVersion::v4, layer_accept_v4},
    Layer{Direction::inbound, IpVersion::v6, layer_accept_v6},
};

struct Condition {
  struct Blob {
    FWP_DATA_TYPE type;
    std::string bytes;
  };

  GUID field;
  std::variant<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, Blob, base::IpPrefix> value;
  FWP_MATCH_TYPE match = FWP_MATCH_EQUAL;
};

Condition is_loopback();
Condition is_program(std::string app_id);
// Both fail with the system's bare error, or with ERROR_NO_DATA when the descriptor has no length.
Result<Condition> is_local_system();
Result<Condition> is_local_service();
Condition on_interface(std::uint64_t luid);
Condition local_address_in(const base::IpPrefix& prefix);
Condition remote_address_in(const base::IpPrefix& prefix);
Condition protocol_is(std::uint8_t number);
Condition local_port_is(std::uint16_t port);
Condition remote_port_is(std::uint16_t port);
Condition icmp_type_is(std::uint16_t type);
Condition icmp_code_is(std::uint16_t code);

// Within a sublayer, any permit outweighs a block.
enum class Action : std::uint8_t { block, permit };

struct Rule {
  Action action;
  std::vector<Condition> conditions{};   // all must hold; of neighbours on one field, any one
  std::optional<Direction> direction{};  // both, unless it is given
  std::optional<IpVersion> version{};    // likewise

  bool covers(const Layer& layer) const {
    return direction.value_or(layer.direction) == layer.direction && version.value_or(layer.version) == layer.version;
  }
};

// A sublayer of ours, and what every filter in it has in common.
struct Sublayer {
  GUID key;
  std::uint16_t weight;
  const wchar_t* name;
  const wchar_t* filter_name;
  const wchar_t* filter_description;
  std::uint32_t flags = 0;
  const GUID* provider = nullptr;
  std::string_view provider_data{};
};

}  // namespace wfp
