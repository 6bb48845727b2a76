#include "service/client/install_check.hpp"

#include <algorithm>

#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/json/value.hpp"
#include "common/win/clock.hpp"
#include "common/win/file.hpp"
#include "product.hpp"
#include "service/client/advice.hpp"
#include "service/client/client_files.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/log.hpp"

namespace client {
namespace {

using foundation::append_windows_tun_log;

bool is_any_of(const Error& error, std::initializer_list<DWORD> codes) {
  return std::ranges::find(codes, error.code) != codes.end();
}

// The version that the manifest claims, signed or not.
std::optional<std::string> claimed_version(const win::Path& client_path) {
  const auto manifest = json::parse(read_manifest_file(client_path).value_or(""));
  const auto version = manifest ? (*manifest)["version"].as_string() : std::nullopt;
  return version ? std::optional(std::string(*version)) : std::nullopt;
}

// Only the complaints about the content of one of the two files begin with its label.
bool is_damaged_file(const Error& error) {
  return error.message.starts_with(manifest_label) || error.message.starts_with(signature_label);
}

bool is_missing_file(const Error& error) {
  return error.message.starts_with("не удалось проверить ") &&
         (foundation::is_virus_block(error) ||
          is_any_of(error, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED}));
}

Error advise_on_client(const win::Path& client_path, const Error& error) {
  if (const auto version = claimed_version(client_path); version && *version != product::version) {
    append_windows_tun_log("install: манифест TUN {}, приложение {}: {}", *version, product::version, error);
    return {
        "Файлы Quenderwick VPN относятся к разным версиям (обновление установилось не полностью) — переустановите "
        "приложение; режим «Прокси» работает и без этого"};
  }
  if (!is_damaged_file(error) && !is_missing_file(error)) return error;
  append_windows_tun_log("install: {}", error);
  if (is_damaged_file(error)) {
    return {
        "Файлы Quenderwick VPN повреждены (подпись режима TUN не читается) — переустановите приложение; режим "
        "«Прокси» работает и без этого"};
  }
  return {
      "Файлы Quenderwick VPN неполные (нет подписи режима TUN) — переустановите приложение, добавив папку "
      "Quenderwick VPN в исключения антивируса; режим «Прокси» работает и без этого"};
}

Result<ClientAuthorization> verify_client_files_for_install(const win::Path& client_path) {
  const auto files = read_client_authorization_files(client_path);
  auto authorization = files ? verify_client_files(client_path, *files) : fail(files.error());
  if (!authorization) return fail(advise_on_client(client_path, authorization.error()));
  return authorization;
}

Error advise_on_sidecar(const win::Path& path, const Error& error) {
  if (win::is_not_found(error) || foundation::is_virus_block(error) ||
      is_any_of(error, {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION})) {
    return {std::string(antivirus_advice)};
  }
  if (foundation::is_policy_block(error)) return {std::string(policy_advice)};
  return error.within(fmt::format("не удалось зафиксировать {} перед UAC", path));
}

Result<win::Handle> open_against_writers(const win::Path& path) {
  constexpr win::OpenOptions unchanging{.share = FILE_SHARE_READ, .flags = FILE_FLAG_OPEN_REPARSE_POINT};
  const auto open = [&] { return win::open_file(path, unchanging); };
  const auto is_held = [](const auto& file) { return win::is_locked(file.error()); };
  auto file = base::retry_times(win::system_clock(), 5, 200ms, open, is_held);
  if (!file) return fail(advise_on_sidecar(path, file.error()));
  return file;
}

Result<HeldSidecar> hold_sidecar(const win::Path& path) {
  win::Handle file = TRY(open_against_writers(path));
  const win::Metadata own = TRY(win::metadata(file.get()).context("не удалось проверить {} перед UAC", path));
  if (!own.is_plain_file()) return fail("Windows TUN sidecar перед UAC не является обычным файлом");
  return HeldSidecar{path, std::move(file)};
}

}  // namespace

Result<InstallVerification> verify_sidecar_against_manifest(const std::string& owner_sid, const win::Path& client_path,
                                                            const win::Path& sidecar_path) {
  Result<HeldSidecar> sidecar = hold_sidecar(sidecar_path);
  if (!sidecar) append_windows_tun_log("sidecar: {}", sidecar.error());

  const ClientAuthorization authorization = TRY(verify_client_files_for_install(client_path));
  const std::string service_sha256 = base::to_ascii_lower(authorization.service_sha256);
  if (sidecar && TRY(foundation::sha256_open_file_hex(sidecar->file.get(), sidecar_path)) != service_sha256) {
    sidecar = fail(
        "Windows TUN sidecar не соответствует подписанному TUN-манифесту (файл изменён антивирусом или "
        "повреждён — переустановите приложение)");
    append_windows_tun_log("sidecar: {}", sidecar.error());
  }
  return InstallVerification{owner_sid,      std::string(release_authority),
                             client_path,    base::to_ascii_lower(authorization.client_sha256),
                             service_sha256, std::move(sidecar)};
}

}  // namespace client
