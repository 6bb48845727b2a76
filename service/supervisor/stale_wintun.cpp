#include "service/supervisor/stale_wintun.hpp"

#include "common/base/bytes.hpp"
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

// The first three groups are little-endian numbers.
std::string guid_text(std::string_view bytes) {
  std::string text = fmt::format("{:08X}-{:04X}-{:04X}", base::read_le<std::uint32_t>(bytes),
                                 base::read_le<std::uint16_t>(bytes, 4), base::read_le<std::uint16_t>(bytes, 6));
  for (std::size_t i = 8; i < 16; ++i) {
    text += fmt::format("{}{:02X}", i == 8 || i == 10 ? "-" : "", base::read_le<std::uint8_t>(bytes, i));
  }
  return text;
}

}  // namespace

std::string stale_wintun_pattern(CoreEngine engine, std::string_view config) {
  if (engine == CoreEngine::xray) return "";
  const json::Value parsed = json::parse(config).value_or(nullptr);
  const std::string_view name = tun_interface_name(engine, parsed).value_or("");
  if (!protocol::is_plain_name(name, 64)) return "";
  return "SWD\\WINTUN*{" + guid_text(win::Digest::md5().update("wintun").update(name).finish()) + '}';
}

}  // namespace supervisor
