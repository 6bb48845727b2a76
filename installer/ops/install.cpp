#include "installer/ops/install.hpp"

#include "common/win/elevation.hpp"
#include "common/win/file.hpp"
#include "common/win/spawn.hpp"
#include "installer/ops/desktop_user.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/install_tree.hpp"
#include "installer/ops/migration.hpp"
#include "installer/ops/path_entry.hpp"
#include "installer/ops/registrations.hpp"
#include "installer/ops/shortcuts.hpp"
#include "installer/ops/unpack.hpp"
#include "installer/ops/webview2.hpp"

namespace ops {
namespace {

Result<> check_scope(const Installation& target) {
  if (!target.all_users()) return {};
  TRY(require_program_files_dir(target.dir));
  if (!win::is_elevated()) return fail("Для общесистемной установки требуются права администратора");
  return {};
}

Warning together(const Warning& first, const Warning& second) {
  if (!first || !second) return first ? first : second;
  return *first + ". " + *second;
}

Result<Warning> clear_away_msi_install(const ProgressReporter& report) {
  const auto older = migrate_msi_install();
  if (!older) return std::nullopt;
  if (older->left_to_its_user) return left_to_its_user(*older);
  report({4, "Удаление прежней MSI-установки...", "Завершаем миграцию с предыдущего пакета Windows Installer"});
  TRY(remove_msi_install(older->product_code));
  return std::nullopt;
}

std::uint64_t total_size(const payload::PayloadManifest& manifest) {
  std::uint64_t total = 0;
  for (const auto& file : manifest.files) total += file.size;
  return total;
}

}  // namespace

Result<Warning> install_package(const payload::PayloadInfo& package, const InstallRequest& request,
                                const ProgressReporter& report) {
  const Installation& target = request.target;
  const Path& dir = target.dir;
  TRY(check_scope(target));
  const InstallDirLock lock = TRY(lock_install_directory(dir));
  InstallTree tree = TRY(hold_install_folder(target));

  const Warning msi_left = TRY(clear_away_msi_install(report));

  report({8, "Подготовка к установке...", "Остановка запущенных процессов Quenderwick VPN"});
  const Warning skipped = together(msi_left, TRY(restore_legacy_sat(target, tree)));

  report({16, "Проверка WebView2 Runtime...", "Проверяем наличие компонента Microsoft Edge WebView2"});
  if (!webview2_installed(target.scope)) TRY(install_webview2(target.scope, report));

  TRY(unpack_package(package, dir, tree, report));
  tree.delete_file(dir / legacy_path_script).ignore();

  report({82, "Настройка ярлыков и ссылок...", "Создание ярлыков, регистрация quenderwick:// и расширения браузера"});
  const Warning left_out = TRY(create_shortcuts(target, request.desktop_shortcut));
  TRY(register_url_protocol(target));
  TRY(register_native_hosts(target));

  report({92, "Регистрация в Windows...", "Сохранение записи приложения и настройка команды quenderwick"});
  TRY(write_uninstall_entry(target, package.manifest.version, total_size(package.manifest)));
  add_path_entry(target).ignore();

  report({100, "Установка завершена", "Quenderwick VPN готов к работе"});
  return together(skipped, left_out);
}

// Never elevated: it would be out of reach of the user's own command-line program and browser host, and from a folder
// that its user can change it would run whatever that user put there.
Result<Warning> launch_installed_app(const Installation& target, const std::vector<std::string>& arguments) {
  const Path program = target.exe();
  if (!is_present(program)) return fail("Исполняемый файл не найден: {}", program);
  const auto started =
      TRY(start_unelevated({.program = program, .arguments = arguments, .working_folder = target.dir, .flags = 0})
              .context("Не удалось запустить Quenderwick VPN"));
  if (!started) return no_desktop_user(desktop_program);
  return std::nullopt;
}

Result<> launch_or_fail(const Installation& target, const std::vector<std::string>& arguments) {
  if (const Warning skipped = TRY(launch_installed_app(target, arguments))) return fail("{}", *skipped);
  return {};
}

}  // namespace ops
