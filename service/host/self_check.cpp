#include "service/host/self_check.hpp"

#include "common/base/text.hpp"
#include "common/win/environment.hpp"
#include "common/win/path_key.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/paths.hpp"
#include "service/protocol/wire.hpp"

namespace host {
namespace {

using namespace foundation;

Result<InstallMetadata> load_current_metadata() {
  const auto metadata = TRY(load_service_metadata());
  if (!metadata) return fail("metadata Windows TUN service отсутствует");
  if (metadata->protocol != protocol::current_protocol || metadata->windows_sat ||
      !metadata_trust_fields_valid(*metadata)) {
    return fail("metadata Windows TUN service повреждена");
  }
  return *metadata;
}

Result<bool> runs_as_installed_file(std::string_view sha256) {
  const Path running = TRY(win::current_exe().context("не удалось найти Windows TUN service"));
  const Path own = TRY(canonicalize_regular_file(running, "Windows TUN service"));
  if (!win::same_path(own, TRY(installed_service_exe_path()))) return false;
  return base::equals_ignore_ascii_case(TRY(sha256_file_hex(own)), sha256);
}

}  // namespace

Result<InstallMetadata> check_own_installation() {
  InstallMetadata metadata = TRY(load_current_metadata());
  if (!TRY(runs_as_installed_file(metadata.service_sha256))) {
    return fail("Windows TUN service не прошла проверку целостности");
  }
  return metadata;
}

}  // namespace host
