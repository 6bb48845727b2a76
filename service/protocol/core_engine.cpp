#include "service/protocol/core_engine.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/base/text.hpp"

namespace protocol {

std::string core_file_name(CoreEngine engine) {
  return fmt::format("{}.exe", json::name_of(engine));
}

bool is_core_file_name(std::string_view name) {
  constexpr std::array engines{CoreEngine::sing_box, CoreEngine::mihomo, CoreEngine::xray};
  return std::ranges::any_of(engines,
                             [&](auto engine) { return base::equals_ignore_ascii_case(name, core_file_name(engine)); });
}

Result<std::vector<std::string>> check_core_config_name(CoreEngine engine, std::string_view name) {
  constexpr std::pair<CoreEngine, std::string_view> allowed[] = {
      {CoreEngine::sing_box, "sing-box.json"},
      {CoreEngine::sing_box, "sing-box-tun.json"},
      {CoreEngine::mihomo, "clash.yaml"},
      {CoreEngine::xray, "xray-tun.json"},
  };
  if (std::ranges::count(allowed, std::pair(engine, name)) == 0) return fail("некорректное имя конфига Windows TUN");
  if (engine == CoreEngine::mihomo) return std::vector<std::string>{"-d", ".", "-f", std::string(name)};
  return std::vector<std::string>{"run", "-c", std::string(name)};
}

}  // namespace protocol
