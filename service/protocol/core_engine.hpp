// The proxy cores that the service can run, and the file names and arguments that go with each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/result.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

enum class CoreEngine : std::uint8_t { sing_box, mihomo, xray };
constexpr auto describe(json::Tag<CoreEngine>) {
  return json::names("sing-box", "mihomo", "xray");
}

std::string core_file_name(CoreEngine engine);

// Whether `name` is the file name of any core, in whatever letter case.
bool is_core_file_name(std::string_view name);

// The arguments that make the core load the configuration file `name`, if that is a name which the core may be given.
Result<std::vector<std::string>> check_core_config_name(CoreEngine engine, std::string_view name);

}  // namespace protocol
