// service.json: who installed the service, and the digests by which the service knows itself and that client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"
#include "common/json/describe.hpp"

namespace foundation {

inline constexpr std::string_view metadata_file_name = "service.json";

struct InstallMetadata {
  std::uint16_t protocol = 0;
  bool windows_sat = false;
  std::string owner_sid;
  std::string authority;
  std::string client_path;
  std::string client_sha256;
  std::string service_sha256;

  // Made by a build that runs the SAT tunnel mode. Protocol 4 was such a build's before the flag existed.
  bool is_sat_installation() const { return windows_sat || protocol == 4; }

  bool operator==(const InstallMetadata&) const = default;
};
constexpr auto describe(json::Tag<InstallMetadata>) {
  using json::field;
  using T = InstallMetadata;
  return json::record("InstallMetadata", field("protocol", &T::protocol), field("windows_sat", &T::windows_sat),
                      field("owner_sid", &T::owner_sid), field("authority", &T::authority),
                      field("client_path", &T::client_path), field("client_sha256", &T::client_sha256),
                      field("service_sha256", &T::service_sha256));
}

// Both give nothing when there is no file. Neither judges a value.
Result<std::optional<std::string>> read_service_metadata_text();
Result<std::optional<InstallMetadata>> load_service_metadata();

// Whether some release that we know could have written these values. `windows_sat` is not looked at.
bool metadata_trust_fields_valid(const InstallMetadata& metadata);

std::string serialize(const InstallMetadata& metadata);

}  // namespace foundation
