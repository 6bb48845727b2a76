#include "installer/ops/folder.hpp"

#include <knownfolders.h>

#include <chrono>

#include "common/win/digest.hpp"
#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/held_folder.hpp"
#include "common/win/profile.hpp"
#include "common/win/security.hpp"
#include "installer/ops/files.hpp"
#include "product.hpp"

namespace ops {
namespace {

std::optional<Path> folder_from_variable(const wchar_t* name) {
  const auto value = win::environment_variable(name);
  return value && !value->empty() ? std::optional(Path(*value)) : std::nullopt;
}

Path resolve_existing_ancestor(const Path& path) {
  // Without a closing separator Windows would take "Program Files ", which any user may create, for "Program Files".
  if (const auto existing = win::final_path(path / "")) return *existing;
  return path.name().empty() ? path : resolve_existing_ancestor(path.parent()) / path.name();
}

// The key that the folder will have once it exists.
std::string eventual_key(const Path& dir) {
  return win::canonical_path_key(resolve_existing_ancestor(win::full_path(dir).value_or(dir)));
}

bool lies_within(const Path& dir, const std::optional<Path>& root) {
  return root && (eventual_key(dir) + '\\').starts_with(win::canonical_path_key(*root) + '\\');
}

// An elevated process takes its variables from its user's profile, after the system's, so they are the user's to
// choose: the folders that it trusts come from the system itself.
Path elevated_temp_base() {
  const auto windows = win::windows_dir();
  return windows && win::is_folder(*windows / "Temp") ? *windows / "Temp" : win::temp_dir();
}

}  // namespace

Result<Path> validate_install_dir(const Path& dir) {
  if (dir.empty()) return fail("Не указан каталог установки");
  if (dir.is_absolute()) return dir;
  if (dir.wide().find(L':') == 1) return fail("Требуется абсолютный путь каталога: {}", dir);
  return win::full_path(dir).context("Не удалось разрешить относительный путь");
}

Path default_install_dir(InstallScope scope) {
  if (scope == InstallScope::all_users) {
    return win::known_folder(FOLDERID_ProgramFiles).value_or(Path(R"(C:\Program Files)")) / product::name;
  }
  const Path fallback = folder_from_variable(L"LOCALAPPDATA").value_or(Path(R"(C:\Users\Public)"));
  return win::known_folder(FOLDERID_LocalAppData).value_or(fallback) / product::name;
}

Result<> require_program_files_dir(const Path& dir) {
  // Not the variables of the environment, which are the user's to set, nor folders that the user's settings can move.
  for (const GUID* root : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86}) {
    if (lies_within(dir, win::known_folder(*root).ok())) return {};
  }
  return fail("Общесистемная установка (--all-users) допускается только в каталог Program Files");
}

bool is_administrators_folder(const Installation& target) {
  return target.all_users() && require_program_files_dir(target.dir);
}

bool is_elevated_in_users_folder(const Installation& target) {
  return win::is_elevated() && !is_administrators_folder(target);
}

bool counts_as_users_own(const Installation& named) {
  if (named.all_users() || !win::is_elevated()) return true;
  Path existing = named.dir;
  while (!win::link_metadata(existing) && !existing.parent().empty()) existing = existing.parent();
  const auto held = win::HeldFolder::open(existing);
  const auto profile = win::recorded_profile_dir();
  return held && profile && win::lies_in(held->final_path(), *profile) &&
         !win::is_on_remote_volume(held->get()).value_or(true);
}

bool confirm_installation(const Path& dir) {
  return win::is_file(dir / desktop_program) || win::is_file(dir / record_name);
}

Result<> require_installation(const Path& dir) {
  if (confirm_installation(dir)) return {};
  return fail("В каталоге {} не найдена подтверждённая установка Quenderwick VPN", dir);
}

Result<InstallDirLock> lock_install_directory(const Path& dir) {
  const std::string name = R"(Local\QuenderwickInstaller-)" + win::sha256_hex(eventual_key(dir)).substr(0, 24);
  auto lock = win::lock_named_mutex(name, 10s);
  if (!lock && lock.error().code == WAIT_TIMEOUT) {
    return fail("В этой папке уже выполняется другая установка или удаление Quenderwick VPN");
  }
  return std::move(lock).context("Не удалось создать блокировку каталога установки");
}

Result<Path> make_unique_temp_dir(const Path& base, std::string_view prefix, SECURITY_ATTRIBUTES* security) {
  const std::chrono::nanoseconds now = std::chrono::system_clock::now().time_since_epoch();
  for (int attempt = 0; attempt < 32; ++attempt) {
    const Path dir = base / fmt::format("{}-{}-{}-{}", prefix, GetCurrentProcessId(), now.count(), attempt);
    const auto created = win::create_directory(dir, security).context("Не удалось создать временный каталог {}", dir);
    if (created) return dir;
    if (created.error().code != ERROR_ALREADY_EXISTS) return fail(created.error());
  }
  return fail("Не удалось выделить уникальный временный каталог");
}

Result<Path> make_installer_temp_dir(std::string_view prefix) {
  if (!win::is_elevated()) return make_unique_temp_dir(win::temp_dir(), prefix);
  const Path base = elevated_temp_base();
  const auto administrators_only = TRY(win::SecurityDescriptor::from_sddl("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)")
                                           .context("Не удалось создать временный каталог {}", base));
  SECURITY_ATTRIBUTES security = administrators_only.attributes();
  return make_unique_temp_dir(base, prefix, &security);
}

}  // namespace ops
