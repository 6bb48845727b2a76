#include "installer/ops/folder.hpp"

#include <knownfolders.h>

#include <chrono>

#include "common/win/digest.hpp"
#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/final_folder.hpp"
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

// The key that the folder will have once it exists.
std::string eventual_key(const Path& dir) {
  const auto found = win::final_folder(dir);
  return win::normalize_path_key(found ? found->path : win::full_path(dir).value_or(dir));
}

// An elevated run's folder has come through the door, and its path is final: resolved again by name, it would lead
// wherever a link put on the way since leads. Without elevation the door keeps the path as named, and the folder
// counts where it leads, or will once it exists.
std::string settled_key(const SettledFolder& dir) {
  return win::is_elevated() ? win::normalize_path_key(dir) : eventual_key(dir);
}

// Not the variables of the environment, which are the user's to set, nor folders that the user's settings can move.
bool in_program_files(const std::string& key) {
  for (const GUID* root : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86}) {
    const auto folder = win::known_folder(*root);
    if (folder && (key + '\\').starts_with(win::canonical_path_key(*folder) + '\\')) return true;
  }
  return false;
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

Result<> require_program_files_dir(const SettledFolder& dir) {
  if (in_program_files(settled_key(dir))) return {};
  return fail("Общесистемная установка (--all-users) допускается только в каталог Program Files");
}

Result<SettledFolder> settle(const Path& named) {
  const Path dir = TRY(validate_install_dir(named));
  if (!win::is_elevated()) return SettledFolder(dir, false, false);
  const win::FinalFolder found = TRY(win::final_folder(dir).context("Не удалось открыть папку установки {}", dir));
  if (found.through_link && !in_program_files(win::normalize_path_key(found.path))) return fail(linked_folder(dir));
  return SettledFolder(found.path, found.through_link, found.remote);
}

Result<SettledFolder> take_settled(const Path& handed) {
  const Path dir = TRY(validate_install_dir(handed));
  if (!win::is_elevated()) return SettledFolder(dir, false, false);
  const win::FinalFolder found = TRY(win::final_folder(dir).context("Не удалось открыть папку установки {}", dir));
  if (found.through_link) return fail(linked_folder(dir));
  return SettledFolder(found.path, false, found.remote);
}

bool is_administrators_folder(const Installation& target) {
  return target.all_users() && in_program_files(settled_key(target.dir));
}

bool is_elevated_in_users_folder(const Installation& target) {
  return win::is_elevated() && !is_administrators_folder(target);
}

bool counts_as_users_own(const SettledFolder& found, InstallScope scope) {
  if (scope == InstallScope::all_users || !win::is_elevated()) return true;
  const auto profile = win::recorded_profile_dir();
  return profile && !found.through_link() && !found.remote() && win::lies_in(found, *profile);
}

Error out_of_reach(const Path& dir) {
  return Error{
      fmt::format("Установленная копия Quenderwick VPN в {} лежит вне профиля пользователя или не на локальном "
                  "диске, и с правами администратора установщик её не обновляет и не удаляет. Запустите "
                  "установщик без прав администратора или укажите эту папку в параметре --dir",
                  dir)};
}

Error linked_folder(const Path& dir) {
  return Error{
      fmt::format("Папка установки {} — ссылка на другое место, или путь к ней проходит через ссылку. "
                  "Запустите установщик без прав администратора",
                  dir)};
}

bool same_settled_place(const SettledFolder& a, const SettledFolder& b) {
  return settled_key(a) == settled_key(b);
}

bool confirm_installation(const Path& dir) {
  return win::is_file(dir / desktop_program) || win::is_file(dir / record_name);
}

Result<> require_installation(const Path& dir) {
  if (confirm_installation(dir)) return {};
  return fail("В каталоге {} не найдена подтверждённая установка Quenderwick VPN", dir);
}

namespace {

constexpr std::string_view lock_failure = "Не удалось создать блокировку каталога установки";

Result<win::FileLock> lock_or_say_so(Result<win::FileLock> lock) {
  if (!lock && lock.error().code == WAIT_TIMEOUT) {
    return fail("В этой папке уже выполняется другая установка или удаление Quenderwick VPN");
  }
  return std::move(lock).context("{}", lock_failure);
}

// Where only administrators can create anything, so that no account holds it first, and those of every logon meet
// there.
Result<win::FileLock> lock_for_administrators(const std::string& name) {
  const Path folder = TRY(win::administrators_lock_dir(product::locks_folder).context("{}", lock_failure));
  const auto descriptor = TRY(win::administrators_only().context("{}", lock_failure));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  return lock_or_say_so(win::lock_file(folder, name, 10s, &attributes));
}

// In the account's local application data, which no other account can write. An elevated run takes it only where no
// link leads there, so that it makes nothing where the account's links would put it.
Result<std::optional<win::FileLock>> lock_for_account(const std::string& name) {
  const Path folder = TRY(win::known_folder(FOLDERID_LocalAppData).context("{}", lock_failure)) / product::locks_folder;
  if (win::is_elevated()) {
    const auto found = win::final_folder(folder);
    if (!found || found->through_link || found->remote) return std::nullopt;
  }
  return TRY(lock_or_say_so(win::lock_file(folder, name, 10s)));
}

}  // namespace

// Named after where the folder leads now, found again by its name, so that two installers that write one folder in
// two ways still wait for each other. The name only keeps installers apart and decides nothing of trust: a link
// repointed between two runs can at most give them two locks, and each run still acts only on the folder that its
// door decided on. A run without elevation cannot act in Program Files, so none needs its account's lock there.
Result<InstallDirLock> lock_install_directory(const Path& dir) {
  const std::string key = eventual_key(dir);
  const std::string name = fmt::format("installer-{}.lock", win::sha256_hex(key).substr(0, 24));
  InstallDirLock held;
  if (win::is_elevated()) held.administrators = TRY(lock_for_administrators(name));
  if (!win::is_elevated() || !in_program_files(key)) held.account = TRY(lock_for_account(name));
  return held;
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
