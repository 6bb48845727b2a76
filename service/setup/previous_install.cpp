#include "service/setup/previous_install.hpp"

#include "common/base/text.hpp"
#include "common/json/codec.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "product.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/foundation/paths.hpp"
#include "service/lanes/ownership.hpp"
#include "service/setup/data_folder.hpp"
#include "service/setup/registration.hpp"

namespace setup {
namespace {

using foundation::InstallMetadata;
using product::current_protocol;

struct AnyMetadata {
  std::uint16_t protocol = 0;
};
constexpr auto describe(json::Tag<AnyMetadata>) {
  return json::record("AnyMetadata", json::field("protocol", &AnyMetadata::protocol)).skip_unknown_keys();
}

bool is_trusted_current_install(const InstallMetadata& metadata) {
  return metadata.authority == product::release_authority && metadata.protocol >= current_protocol &&
         !metadata.windows_sat;
}

Result<> restore_backup(const InstallMetadata& metadata, const InstallFiles& files) {
  const Readers readers = is_trusted_current_install(metadata) ? interactive_users : Readers{metadata.owner_sid};
  TRY(foundation::replace_file_durable(files.exe_backup, files.exe));
  TRY(create_or_update_service(files.exe, readers));
  TRY(protect_service_directory(files.folder, metadata.owner_sid, readers));
  TRY(foundation::apply_file_sddl(files.metadata_backup, readers.shared_file_sddl()));
  return foundation::replace_file_durable(files.metadata_backup, files.metadata);
}

}  // namespace

Result<> refuse_newer_install() {
  const auto text = foundation::read_service_metadata_text().value_or(std::nullopt);
  if (!text || json::from_text<AnyMetadata>(*text).value_or(AnyMetadata()).protocol <= current_protocol) return {};
  return fail("Режим TUN настроен более новой версией Quenderwick VPN. Обновите приложение и подключитесь снова");
}

Result<> check_install_owner(const InstallMetadata& stored, const client::InstallVerification& request) {
  if (!base::is_sid_text(stored.owner_sid) || base::equals_ignore_ascii_case(stored.owner_sid, request.owner_sid)) {
    return {};
  }
  if (stored.is_sat_installation() || stored.authority != request.authority) {
    return fail(
        "Windows TUN service принадлежит другому пользователю; удалите Quenderwick VPN из его учётной записи перед "
        "переустановкой");
  }
  // An older service serves its owner alone, so while it runs it is that account which uses it.
  if (stored.protocol < current_protocol && running_service_pid().value_or(std::nullopt)) {
    return fail("{}", lanes::tunnel_in_use);
  }
  return {};
}

Result<Installation> load_restorable_install(bool registered, const Path& exe) {
  if (!registered) return std::nullopt;
  Installation metadata = foundation::load_service_metadata().value_or(std::nullopt);
  if (!metadata) return std::nullopt;
  if (metadata->protocol > current_protocol) {
    return fail("установлена более новая Windows TUN service; обновите приложение перед восстановлением");
  }
  if (!metadata_trust_fields_valid(*metadata) || !TRY(foundation::regular_file_exists(exe))) return std::nullopt;
  if (!TRY(file_has_digest(exe, metadata->service_sha256))) return std::nullopt;
  if (!TRY(installed_service_config_current(exe))) return std::nullopt;
  return metadata;
}

Result<> backup_current_install(bool registered, const InstallFiles& files, const Installation& seen) {
  if (TRY(load_restorable_install(registered, files.exe)) != seen) {
    return fail("metadata Windows TUN service изменилась перед заменой; повторите установку");
  }
  if (!seen) return {};
  TRY(copy_sidecar_verified(files.exe, files.exe_backup, seen->service_sha256));
  const std::string text =
      TRY(win::read_file(files.metadata).context("не удалось сохранить metadata Windows TUN service"));
  return foundation::write_file_durable(files.metadata_backup, text);
}

Result<> rollback_service_install(const Installation& backed_up, const InstallFiles& files) {
  TRY(stop_service_and_wait());
  if (backed_up) return restore_backup(*backed_up, files);
  TRY(delete_service());
  TRY(foundation::remove_file_durable(files.exe));
  return foundation::remove_file_durable(files.metadata);
}

void remove_legacy_sat_assets(const Installation& replaced, const Path& client_path, const Path& data_dir) {
  if (!replaced || !replaced->is_sat_installation()) return;
  if (!win::same_path(Path(replaced->client_path), client_path)) return;
  for (const Path& asset : {client_path.parent() / "qw-client-bridge.exe", data_dir / sat_library_name}) {
    if (foundation::regular_file_exists(asset).value_or(false)) foundation::remove_file_durable(asset).ignore();
  }
}

}  // namespace setup
