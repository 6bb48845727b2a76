#include "installer/ops/migration.hpp"

#include <msi.h>

#include "common/base/guid.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/elevation.hpp"
#include "common/win/file.hpp"
#include "common/win/library.hpp"
#include "common/win/registry.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/processes.hpp"
#include "installer/ops/registrations.hpp"
#include "installer/ops/staged_program.hpp"
#include "product.hpp"

namespace ops {
namespace {

// Any user can name a key, and the name ends up on the command line of an elevated msiexec.
bool is_product_code(std::string_view name) {
  return name.starts_with('{') && name.ends_with('}') &&
         base::is_guid_text(base::to_ascii_lower(name.substr(1, name.size() - 2)));
}

bool is_our_msi_entry(const win::RegistryKey& programs, std::string_view name) {
  const auto entry = win::RegistryKey::open(programs.get(), name, KEY_QUERY_VALUE);
  if (!entry) return false;
  const auto by_windows_installer = entry->read("WindowsInstaller");
  return by_windows_installer && by_windows_installer->dword() == 1u &&
         base::equals_ignore_ascii_case(entry->read_text("DisplayName").value_or(""), product::name);
}

// Where Windows Installer looks for a product: the machine's products, or also those of the running user.
enum class Contexts { machine, any };

// Nothing where Windows Installer knows no such product, or the product not this property.
std::optional<std::string> product_property(const std::string& product_code, const wchar_t* property,
                                            Contexts contexts) {
  const std::wstring product = base::to_wide(product_code);
  std::wstring value(64, L'\0');
  UINT status = ERROR_MORE_DATA;
  DWORD length = 0;
  while (status == ERROR_MORE_DATA) {
    length = static_cast<DWORD>(value.size());
    status = contexts == Contexts::any
                 ? LATE_IMPORT(msi, MsiGetProductInfoW)(product.c_str(), property, value.data(), &length)
                 : LATE_IMPORT(msi, MsiGetProductInfoExW)(product.c_str(), nullptr, MSIINSTALLCONTEXT_MACHINE, property,
                                                          value.data(), &length);
    if (status == ERROR_MORE_DATA) value.resize(length + 1);  // the length that it needs leaves out the closing NUL
  }
  if (status != ERROR_SUCCESS) return std::nullopt;
  value.resize(length);
  return base::to_utf8(value);
}

// The uninstall entry is anyone's to write, with any product's code: msiexec removes whatever product has that code.
bool windows_installer_says_ours(const std::string& product_code, Contexts contexts) {
  const auto is_ours = [&](const wchar_t* property) {
    return base::equals_ignore_ascii_case(product_property(product_code, property, contexts).value_or(""),
                                          product::name);
  };
  return is_ours(INSTALLPROPERTY_PRODUCTNAME) && is_ours(INSTALLPROPERTY_PUBLISHER);
}

// Any user may install a package for themselves by any name, whose custom actions an elevated msiexec would run as an
// administrator: an elevated run removes only a product of the machine's.
std::optional<MsiInstall> our_msi_install(const std::string& product_code) {
  if (!windows_installer_says_ours(product_code, Contexts::any)) return std::nullopt;
  const bool for_this_run = !win::is_elevated() || windows_installer_says_ours(product_code, Contexts::machine);
  return MsiInstall{product_code, !for_this_run};
}

Result<std::int32_t> run_msiexec(std::vector<std::string> arguments) {
  const Path program = TRY(system_program("msiexec.exe"));
  return run_to_end({.program = program, .arguments = std::move(arguments)});
}

Result<> remove_legacy_service(const Installation& target, InstallTree& tree) {
  const Path& dir = target.dir;
  const Path program = dir / (tree.contains(dir / service_program) ? service_program : legacy_service_program);
  if (!tree.contains(program)) {
    return fail("Найдены файлы предыдущего Windows SAT, но отсутствует компонент восстановления");
  }
  // Without its repair the old layout cannot be undone, so the install stops here.
  const auto checked = check_program(target, tree, program);
  if (!checked) {
    return fail(
        "Установка остановлена: компонент восстановления прежней службы TUN в пользовательском каталоге не подписан — "
        "запустите установку без прав администратора");
  }
  const StagedProgram staged = TRY(
      StagedProgram::stage(program, checked->get()).context("Не удалось запустить восстановление прежней службы TUN"));
  const std::int32_t code = TRY(
      run_to_end(staged.command({"--uninstall"})).context("Не удалось запустить восстановление прежней службы TUN"));
  if (code != 0) return fail("Не удалось завершить восстановление прежней службы Quenderwick TUN (код {})", code);
  return {};
}

}  // namespace

std::optional<MsiInstall> migrate_msi_install() {
  for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const auto programs = win::RegistryKey::open(root, installed_programs_key, KEY_ENUMERATE_SUB_KEYS);
    if (!programs) continue;
    for (const std::string& name : programs->subkey_names().value_or(std::vector<std::string>())) {
      if (!is_product_code(name) || !is_our_msi_entry(*programs, name)) continue;
      if (auto found = our_msi_install(name)) return found;
    }
  }
  return std::nullopt;
}

std::string left_to_its_user(const MsiInstall& install) {
  return fmt::format(
      "Предыдущая MSI-версия Quenderwick VPN ({}) установлена для одного пользователя и не удаляется с правами "
      "администратора. Удалите её через «Установленные приложения» без прав администратора",
      install.product_code);
}

Result<> remove_msi_install(const std::string& product_code) {
  const std::int32_t code = TRY(run_msiexec({"/x", product_code, "/qn", "/norestart"})
                                    .context("Не удалось запустить миграцию MSI ({})", product_code));
  if (code == 0 || code == ERROR_SUCCESS_REBOOT_REQUIRED) return {};
  return fail(
      "Обнаружена предыдущая MSI-версия Quenderwick VPN, но её автоматическое удаление завершилось с кодом {}. "
      "Удалите её через «Установленные приложения» и повторите установку",
      code);
}

Result<Warning> restore_legacy_sat(const Installation& target, InstallTree& tree) {
  const Path& dir = target.dir;
  const Warning skipped = TRY(stop_installed_programs(target));
  if (!tree.contains(dir / legacy_bridge_program)) return skipped;
  TRY(remove_legacy_service(target, tree));
  for (const Path& file : {dir / legacy_bridge_program, dir / wintun_library, dir / legacy_service_program}) {
    if (!tree.contains(file)) continue;
    TRY(tree.delete_file(file).context("Не удалось удалить устаревший компонент {} после восстановления SAT", file));
  }
  return skipped;
}

}  // namespace ops
