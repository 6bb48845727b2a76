#include "installer/ops/target.hpp"

#include "installer/ops/folder.hpp"
#include "installer/ops/registrations.hpp"

namespace ops {
namespace {

using enum InstallScope;

Result<std::optional<Installation>> find_registered(std::optional<InstallScope> scope) {
  if (scope) return find_installation(*scope);
  auto own = TRY(find_installation(current_user));
  return own ? std::move(own) : find_installation(all_users);
}

// One that the run may not act on is no registration of this folder's. Both folders have come through the door.
bool is_registered(const SettledFolder& dir, InstallScope scope) {
  const auto registered = find_installation(scope);
  return registered && *registered && same_settled_place((*registered)->dir, dir);
}

// Its user's shell folders place it, so an elevated run takes it only where that user could have it without the rights.
Result<Installation> default_target(InstallScope scope) {
  const Path dir = default_install_dir(scope);
  SettledFolder found = TRY(settle(dir));
  if (counts_as_users_own(found, scope)) return Installation{std::move(found), scope};
  return fail(
      "Папка установки {} лежит вне профиля пользователя или не на локальном диске. Запустите установщик без прав "
      "администратора",
      dir);
}

Result<Installation> install_target(const InstallerOptions& options) {
  if (options.dir) {
    SettledFolder dir = TRY(settle(*options.dir));
    const InstallScope scope = options.scope.value_or(is_registered(dir, all_users) ? all_users : current_user);
    return Installation{std::move(dir), scope};
  }
  if (auto registered = TRY(find_registered(options.scope))) return std::move(*registered);
  return default_target(options.scope.value_or(current_user));
}

// Whoever could write the running uninstaller's folder put it there, as HKCU's folders: an elevated run takes it only
// in Program Files, or where its user could have it without the rights, and refuses it by name anywhere else.
Result<SettledFolder> own_dir(const Path& own_folder) {
  SettledFolder found = TRY(settle(own_folder));
  if (is_administrators_folder({found, all_users}) || counts_as_users_own(found, current_user)) return found;
  return fail(out_of_reach(own_folder));
}

Result<SettledFolder> uninstall_dir(const InstallerOptions& options, const Path& own_folder) {
  if (options.dir) return settle(*options.dir);
  if (confirm_installation(own_folder)) return own_dir(own_folder);
  if (const auto registered = TRY(find_registered(options.scope))) return registered->dir;
  return fail("Установленная копия Quenderwick VPN не найдена");
}

InstallScope scope_of(const SettledFolder& dir) {
  if (is_registered(dir, current_user)) return current_user;
  return is_registered(dir, all_users) || require_program_files_dir(dir) ? all_users : current_user;
}

}  // namespace

Result<Installation> choose_install_target(const InstallerOptions& options) {
  Installation target = TRY(install_target(options));
  if (target.all_users()) TRY(require_program_files_dir(target.dir));
  return target;
}

Result<Installation> choose_uninstall_target(const InstallerOptions& options, const Path& own_folder) {
  SettledFolder dir = TRY(uninstall_dir(options, own_folder));
  TRY(require_installation(dir));
  const InstallScope scope = options.scope.value_or(scope_of(dir));
  return Installation{std::move(dir), scope};
}

}  // namespace ops
