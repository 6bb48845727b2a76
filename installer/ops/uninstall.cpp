#include "installer/ops/uninstall.hpp"

#include <knownfolders.h>

#include "common/base/text.hpp"
#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/tree_below.hpp"
#include "installer/ops/authenticode.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/installed_files.hpp"
#include "installer/ops/path_entry.hpp"
#include "installer/ops/place.hpp"
#include "installer/ops/processes.hpp"
#include "installer/ops/profile_folder.hpp"
#include "installer/ops/registrations.hpp"
#include "installer/ops/shortcuts.hpp"
#include "installer/ops/staged_program.hpp"
#include "product.hpp"

namespace ops {
namespace {

// What names the installation, found while it is whole: once its files have gone, no spelling of its folder leads
// anywhere, and none could be told from another folder's.
struct Registered {
  std::vector<ShortcutMark> shortcuts;
  std::vector<RegistryMark> integration;
  std::optional<std::string> path_entry;
  std::vector<RegistryMark> uninstall_entry;
};

Result<Registered> find_registered(const Installation& target, InstallTree& tree) {
  const HANDLE folder = TRY(tree.hold(target.dir).context("Не удалось открыть папку установки {}", target.dir));
  const Place place = TRY(Place::of(folder).context("Не удалось открыть папку установки {}", target.dir));
  return Registered{find_shortcuts(target, place), find_integration(target, place), find_path_entry(target, place),
                    find_uninstall_entry(target, place)};
}

struct ServiceRemoval {
  Result<Removal> outcome;
  // Its remover could not be started, or ended without removing it all: the LocalSystem service may still be
  // registered, and only another run of it takes that away.
  bool to_run_again = false;
};

ServiceRemoval remove_service(const Installation& target, InstallTree& tree) {
  constexpr std::string_view advice = "Если после удаления нет интернета, перезагрузите компьютер";
  const Path program = target.dir / service_program;
  if (!is_present(program)) return {fail("Компонент удаления службы Quenderwick TUN отсутствует. {}", advice)};
  // Whatever runs as the user may have replaced a program in the user's own folder.
  const auto checked = check_program(target, tree, program);
  if (!checked) return {fail("Пропущен запуск неподписанного компонента службы TUN из пользовательского каталога")};
  constexpr std::string_view not_started =
      "Не удалось запустить компонент удаления службы Quenderwick TUN — удаление продолжено";
  const auto staged = StagedProgram::stage(program, checked->get());
  const auto code = staged ? run_to_end(staged->command({"--uninstall"})) : fail(staged.error());
  if (!code) return {fail("{}", not_started), true};
  if (*code == 0) return {Removal::complete};
  if (*code == product::exit_restart_required) return {Removal::needs_restart};
  return {fail("Служба Quenderwick TUN удалена не полностью (код {}). {}", *code, advice), true};
}

// The user's own settings say where these folders are, so an elevated run deletes in one only within the profile.
Result<> remove_data_folder(const Path& base, std::string_view name) {
  if (!win::is_elevated()) return win::remove_at(base / name);
  const ProfileFolder held = TRY(ProfileFolder::hold(base));
  return held.remove_tree(name);
}

Result<Removal> remove_local_data() {
  std::vector<std::string> left;
  for (const GUID* id : {&FOLDERID_RoamingAppData, &FOLDERID_LocalAppData}) {
    const auto base = win::known_folder(*id);
    if (!base) continue;
    for (const std::string_view name : {product::desktop_data_folder, product::desktop_id}) {
      const Path folder = *base / name;
      if (is_present(folder) && !remove_data_folder(*base, name)) left.push_back(folder.text());
    }
  }
  if (left.empty()) return Removal::complete;
  return fail("Не удалось полностью очистить локальные данные: {}", base::join(left, ", "));
}

void collect(UninstallOutcome& outcome, const Result<Removal>& step) {
  if (step) {
    outcome.reboot_required |= *step == Removal::needs_restart;
  } else {
    outcome.warning = (outcome.warning ? *outcome.warning + ". " : "") + step.error().message;
  }
}

void collect(UninstallOutcome& outcome, const Warning& warning) {
  if (warning) collect(outcome, fail("{}", *warning));
}

}  // namespace

Result<> require_rights_to_uninstall(InstallScope scope) {
  if (scope != InstallScope::all_users || win::is_elevated()) return {};
  return fail("Для удаления общесистемной установки требуются права администратора");
}

Result<UninstallOutcome> uninstall_installation(const UninstallRequest& request, const ProgressReporter& report) {
  const Installation& target = request.target;
  const Path& dir = target.dir;
  TRY(require_rights_to_uninstall(target.scope));
  TRY(require_installation(dir));
  const InstallDirLock lock = TRY(lock_install_directory(dir));
  InstallTree tree = TRY(hold_install_folder(target));

  report({10, "Остановка Quenderwick VPN...", "Отключение VPN, восстановление прокси и закрытие процессов"});
  UninstallOutcome outcome;
  collect(outcome, TRY(stop_installed_programs(target)));
  // Once the application has saved what it saves on its way out, such as its autostart value.
  const Registered registered = TRY(find_registered(target, tree));

  report({28, "Удаление службы Quenderwick TUN...", "Очистка сетевых фильтров и системной службы в фоне"});
  const ServiceRemoval service = remove_service(target, tree);
  collect(outcome, service.outcome);
  // Then the uninstaller, what it runs and the entry that names it stay, for another attempt.
  const auto kept = service.to_run_again ? Kept::what_uninstalls : Kept::nothing;

  report({56, "Удаление файлов приложения...", "Удаление файлов пакета Quenderwick VPN"});
  const Result<FileRemoval> files = remove_installed_files(target, tree, kept);
  if (files) {
    collect(outcome, files->outcome);
    collect(outcome, files->skipped);
  } else {
    collect(outcome, fail(files.error()));
  }

  report({76, "Удаление системной интеграции...", "Очистка ярлыков, quenderwick://, расширения браузера и PATH"});
  remove_shortcuts(target, registered.shortcuts);
  for (const RegistryMark& mark : registered.integration) mark.remove();
  if (registered.path_entry) remove_path_entry(target, *registered.path_entry).ignore();
  // Else it is how the user tries again.
  if (files && kept == Kept::nothing) {
    for (const RegistryMark& mark : registered.uninstall_entry) mark.remove();
  }

  if (request.remove_data) {
    report({90, "Удаление локальных данных...", "Очистка настроек, сессии, кэша и логов"});
    collect(outcome, remove_local_data());
  }

  report({100, "Удаление завершено", "Quenderwick VPN удалён с компьютера"});
  return outcome;
}

}  // namespace ops
