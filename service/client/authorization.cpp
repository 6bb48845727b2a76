#include "service/client/authorization.hpp"

#include <algorithm>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/json/codec.hpp"
#include "product.hpp"
#include "service/client/image_digest.hpp"
#include "service/client/minisign.hpp"
#include "service/protocol/wire.hpp"

namespace client {

constexpr auto describe(json::Tag<ClientAuthorization>) {
  using json::field;
  using T = ClientAuthorization;
  return json::record("ClientAuthorization", field("schema", &T::schema), field("protocol", &T::protocol),
                      field("product", &T::product), field("version", &T::version),
                      field("client_sha256", &T::client_sha256),
                      field("client_bundle_type_offset", &T::client_bundle_type_offset).defaulted(),
                      field("service_sha256", &T::service_sha256), field("sing_box_sha256", &T::sing_box_sha256),
                      field("mihomo_sha256", &T::mihomo_sha256), field("xray_sha256", &T::xray_sha256).defaulted(),
                      field("sat_sidecar_sha256", &T::sat_sidecar_sha256).defaulted(),
                      field("wintun_sha256", &T::wintun_sha256).defaulted(),
                      field("bridge_min_version", &T::bridge_min_version).defaulted(),
                      field("bridge_max_version", &T::bridge_max_version).defaulted());
}

namespace {

constexpr std::string_view key_label = "ключ Windows TUN client";

Result<> require_utf8(std::string_view bytes) {
  if (!base::is_utf8(bytes)) return fail("invalid UTF-8 at offset {}", base::valid_utf8_length(bytes));
  return {};
}

Result<std::string> decode_base64_text(std::string_view text, std::string_view label) {
  std::string decoded = TRY(base::from_base64(text).context("{} содержит некорректный base64", label));
  TRY(require_utf8(decoded).context("{} содержит некорректный UTF-8", label));
  return decoded;
}

Result<> verify_signature(std::string_view manifest, std::string_view signature, std::string_view public_key) {
  TRY(require_utf8(signature).context("{} повреждена", signature_label));
  const std::string key_file = TRY(decode_base64_text(public_key, key_label));
  const std::string signature_file = TRY(decode_base64_text(base::trim(signature), signature_label));
  const auto key = TRY(minisign::decode_public_key(key_file).context("{} повреждён", key_label));
  const auto decoded = TRY(minisign::decode_signature(signature_file).context("{} повреждена", signature_label));
  return minisign::verify(manifest, decoded, key).context("{} не прошла проверку", signature_label);
}

bool is_version(std::string_view text) {
  const auto allowed = [](char c) { return base::is_ascii_alphanumeric(c) || c == '.' || c == '+' || c == '-'; };
  return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, allowed);
}

bool has_all_pins(const ClientAuthorization& a) {
  return std::ranges::all_of(std::array{a.client_sha256, a.service_sha256, a.sing_box_sha256, a.mihomo_sha256,
                                        a.xray_sha256, a.wintun_sha256.value_or("")},
                             base::is_sha256_hex);
}

bool has_consistent_sat_fields(const ClientAuthorization& a) {
  if (!a.sat_sidecar_sha256) return !a.bridge_min_version && !a.bridge_max_version;
  return base::is_sha256_hex(*a.sat_sidecar_sha256) && a.bridge_min_version == 1 && a.bridge_max_version == 1;
}

}  // namespace

Result<ClientAuthorization> read_client_authorization(std::string_view manifest, std::string_view signature,
                                                      std::string_view public_key) {
  TRY(verify_signature(manifest, signature, public_key));
  auto authorization = TRY(json::from_text<ClientAuthorization>(manifest).context("{} повреждён", manifest_label));
  TRY(check_client_authorization(authorization));
  return authorization;
}

Result<> check_client_authorization(const ClientAuthorization& a) {
  const bool sound = a.schema == 2 && a.protocol == protocol::current_protocol && a.product == product::desktop_id &&
                     is_version(a.version) && has_all_pins(a) && has_consistent_sat_fields(a) &&
                     a.client_bundle_type_offset.value_or(0) <= max_image_size - bundle_marker_size;
  if (!sound) return fail("подписанный {} повреждён", manifest_label);
  return {};
}

}  // namespace client
