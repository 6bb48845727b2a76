#include "service/foundation/folders.hpp"

#include <windows.h>

#include <knownfolders.h>

#include <optional>

#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "product.hpp"

namespace foundation {
namespace {

std::optional<Error> reason_to_keep_off;

Result<Path> known_folder(const GUID& id, std::string_view label) {
  auto folder = win::known_folder(id);
  if (!folder) return fail("не удалось определить {} (HRESULT 0x{:08x})", label, folder.error().code);
  return folder;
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

Path desktop_app_data_dir() {
  return win::known_folder(FOLDERID_RoamingAppData).value_or(Path(".")) / product::desktop_data_folder;
}

Result<win::HeldFolder> hold_desktop_logs_dir() {
  const win::HeldFolder roaming = TRY(win::HeldFolder::open(TRY(win::known_folder(FOLDERID_RoamingAppData))));
  const win::HeldFolder desktop = TRY(roaming.folder(product::desktop_data_folder, true));
  return desktop.folder("logs", true);
}

Result<Path> system_dir() {
  return win::system_dir().context("не удалось определить системный каталог Windows");
}

Result<Path> expected_powershell_path() {
  return TRY(system_dir()) / "WindowsPowerShell/v1.0/powershell.exe";
}

Result<Path> powershell_path() {
  const Path program = TRY(expected_powershell_path());
  if (!win::is_file(program)) return fail("PowerShell не найден: {}", program);
  return program;
}

}  // namespace foundation
