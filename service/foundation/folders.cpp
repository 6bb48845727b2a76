#include "service/foundation/folders.hpp"

#include <windows.h>

#include <knownfolders.h>

#include <optional>

#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/profile.hpp"
#include "product.hpp"
#include "service/foundation/process_identity.hpp"

namespace foundation {
namespace {

std::optional<Error> reason_to_keep_off;

// The code stays, so that a reader tells a machine that cannot say where its folders are from a damaged record.
Result<Path> known_folder(const GUID& id, std::string_view label) {
  auto folder = win::known_folder(id);
  if (folder) return folder;
  const std::uint32_t code = folder.error().code;
  return fail(Error{fmt::format("не удалось определить {} (HRESULT 0x{:08x})", label, code), code});
}

}  // namespace

Result<Path> program_data_dir() {
  return known_folder(FOLDERID_ProgramData, "ProgramData");
}

Result<Path> program_files_dir() {
  return known_folder(FOLDERID_ProgramFiles, "Program Files");
}

Result<Path> service_data_dir() {
  if (reason_to_keep_off) return fail(*reason_to_keep_off);
  return TRY(program_data_dir()) / "Quenderwick" / "TunService";
}

Result<Path> service_data_file(std::string_view name) {
  return TRY(service_data_dir()) / name;
}

Result<Path> installed_service_exe_path() {
  return service_data_file(service_exe_name);
}

void keep_off_service_data_dir(Error reason) {
  reason_to_keep_off = std::move(reason);
}

Result<win::HeldFolder> hold_users_folder(const Path& folder) {
  win::HeldFolder held = TRY(win::HeldFolder::open(folder));
  if (TRY(is_process_elevated()) && !win::lies_in(held.final_path(), TRY(win::recorded_profile_dir()))) {
    return fail(Error{fmt::format("{} лежит вне профиля пользователя", folder), ERROR_BAD_PATHNAME});
  }
  return held;
}

Path desktop_app_data_dir() {
  return win::known_folder(FOLDERID_RoamingAppData).value_or(Path(".")) / product::desktop_data_folder;
}

Result<win::HeldFolder> hold_desktop_logs_dir() {
  const win::HeldFolder roaming = TRY(hold_users_folder(TRY(win::known_folder(FOLDERID_RoamingAppData))));
  const win::HeldFolder desktop = TRY(roaming.folder(product::desktop_data_folder, true));
  return desktop.folder("logs", true);
}

Result<Path> system_dir() {
  return win::system_dir().context("не удалось определить системный каталог Windows");
}

Result<Path> expected_powershell_path() {
  return TRY(system_dir()) / "WindowsPowerShell/v1.0/powershell.exe";
}

// A missing file fails with the system's code: it is the machine that fails a check then, and no record that names it.
Result<Path> powershell_path() {
  const Path program = TRY(expected_powershell_path());
  const auto found = win::metadata(program);
  if (found && !found->is_directory()) return program;
  return fail(
      Error{fmt::format("PowerShell не найден: {}", program), found ? ERROR_FILE_NOT_FOUND : found.error().code});
}

}  // namespace foundation
