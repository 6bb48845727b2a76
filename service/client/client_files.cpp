#include "service/client/client_files.hpp"

#include "common/base/text.hpp"
#include "common/win/file.hpp"
#include "product.hpp"
#include "service/client/image_digest.hpp"
#include "updater_key.hpp"

namespace client {
namespace {

Result<std::string> read_limited_file(const win::Path& path, std::size_t limit, std::string_view label) {
  // What is read is judged by its handle. The path only tells why a file that cannot be opened is refused.
  const auto file = win::open_file(path, {.flags = win::the_entry_itself});
  auto found = file ? win::metadata(file->get()) : win::link_metadata(path);
  const win::Metadata own = TRY(std::move(found).context("не удалось проверить {} {}", label, path));
  if (!own.is_plain_file() || own.size == 0 || own.size > limit) return fail("{} имеет небезопасный формат", label);
  auto bytes = file ? win::read_up_to(file->get(), own.size) : fail(file.error());
  return std::move(bytes).context("не удалось прочитать {}", label);
}

Result<win::Path> beside(const win::Path& image_path, std::string_view name) {
  const win::Path folder = image_path.parent();
  if (folder.empty()) return fail("Quenderwick VPN запущен без родительского каталога");
  return folder / name;
}

}  // namespace

Result<std::string> read_manifest_file(const win::Path& image_path) {
  const win::Path path = TRY(beside(image_path, product::authorization_file));
  return read_limited_file(path, 65'536, manifest_label);
}

Result<AuthorizationFiles> read_client_authorization_files(const win::Path& image_path) {
  std::string manifest = TRY(read_manifest_file(image_path));
  const win::Path path = TRY(beside(image_path, product::authorization_signature_file));
  std::string signature = TRY(read_limited_file(path, 16'384, signature_label));
  return AuthorizationFiles{std::move(manifest), std::move(signature)};
}

Result<ClientAuthorization> verify_client_files(const win::Path& image_path, const AuthorizationFiles& files) {
  auto authorization = TRY(read_client_authorization(files.manifest, files.signature, product::updater_public_key));
  const std::string digest = TRY(hash_client_image(image_path, authorization.client_bundle_type_offset));
  if (!base::equals_ignore_ascii_case(digest, authorization.client_sha256)) {
    return fail("Quenderwick VPN не соответствует подписанному TUN-манифесту");
  }
  return authorization;
}

}  // namespace client
