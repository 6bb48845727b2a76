// The signed description that ships beside the desktop application: it pins that application and all that the service
// may run for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"
#include "product.hpp"

namespace client {

using product::release_authority;

// Every pin is a SHA-256 in hexadecimal digits of either case.
struct ClientAuthorization {
  std::uint16_t schema;
  std::uint16_t protocol;
  std::string product;
  std::string version;
  std::string client_sha256;  // see `hash_client_image`
  std::optional<std::uint64_t> client_bundle_type_offset;
  std::string service_sha256;
  std::string sing_box_sha256;
  std::string mihomo_sha256;
  std::string xray_sha256;
  std::optional<std::string> sat_sidecar_sha256;
  std::optional<std::string> wintun_sha256;
  std::optional<std::uint16_t> bridge_min_version;
  std::optional<std::uint16_t> bridge_max_version;
};

// What messages call the two files.
inline constexpr std::string_view manifest_label = "манифест Windows TUN client";
inline constexpr std::string_view signature_label = "подпись Windows TUN client";

// The signature and the key are each the Base64 of a minisign file; white space may surround the former. Nothing of the
// manifest is looked at before its signature has been verified.
Result<ClientAuthorization> read_client_authorization(std::string_view manifest, std::string_view signature,
                                                      std::string_view public_key);

Result<> check_client_authorization(const ClientAuthorization& authorization);

}  // namespace client
