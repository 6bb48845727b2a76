#include "service/supervisor/stale_wintun.hpp"

#include "common/base/guid.hpp"
#include "common/base/text.hpp"
#include "common/json/value.hpp"
#include "common/win/digest.hpp"
#include "service/protocol/source_file.hpp"

namespace supervisor {
namespace {

using protocol::CoreEngine;

std::optional<std::string_view> tun_interface_name(CoreEngine engine, const json::Value& config) {
  if (engine == CoreEngine::mihomo) return config["tun"]["device"].as_string();
  if (const json::Array* inbounds = config["inbounds"].as_array()) {
    for (const json::Value& inbound : *inbounds) {
      if (inbound["type"].as_string() == "tun") return inbound["interface_name"].as_string();
    }
  }
  return std::nullopt;
}

}  // namespace

std::string stale_wintun_pattern(CoreEngine engine, std::string_view config) {
  if (engine == CoreEngine::xray) return "";
  const json::Value parsed = json::parse(config).value_or(nullptr);
  const std::string_view name = tun_interface_name(engine, parsed).value_or("");
  if (!protocol::is_plain_name(name, 64)) return "";
  const auto guid = base::Guid::from_bytes(win::Digest::md5().update("wintun").update(name).finish());
  return "SWD\\WINTUN*{" + base::to_ascii_upper(guid.text()) + '}';
}

}  // namespace supervisor
