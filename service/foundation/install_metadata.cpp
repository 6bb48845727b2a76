#include "service/foundation/install_metadata.hpp"

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/json/codec.hpp"
#include "common/win/file.hpp"
#include "product.hpp"
#include "service/foundation/folders.hpp"

namespace foundation {

Result<std::optional<std::string>> read_service_metadata_text() {
  constexpr std::size_t max_size = 65'536;
  const Path path = TRY(service_data_file(metadata_file_name));
  const auto own =
      TRY(win::if_found(win::link_metadata(path).context("не удалось проверить metadata Windows TUN service")));
  if (!own) return std::nullopt;
  if (!own->is_plain_file() || own->size > max_size) return fail("metadata Windows TUN service небезопасна");
  return TRY(win::read_file(path, max_size).context("не удалось прочитать metadata Windows TUN service"));
}

Result<std::optional<InstallMetadata>> load_service_metadata() {
  const auto text = TRY(read_service_metadata_text());
  if (!text) return std::nullopt;
  return TRY(json::from_text<InstallMetadata>(*text).context("metadata Windows TUN service повреждена"));
}

bool metadata_trust_fields_valid(const InstallMetadata& metadata) {
  return product::is_known_protocol(metadata.protocol) && base::is_sid_text(metadata.owner_sid) &&
         metadata.authority == product::release_authority && !metadata.client_path.empty() &&
         base::is_sha256_hex(metadata.client_sha256) && base::is_sha256_hex(metadata.service_sha256);
}

std::string serialize(const InstallMetadata& metadata) {
  return json::to_text(metadata);
}

}  // namespace foundation
