#include "service/setup/uninstall.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/base/failures.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/install_error.hpp"
#include "service/foundation/install_metadata.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/paths.hpp"
#include "service/foundation/process_identity.hpp"
#include "service/lanes/net_usage/leftover.hpp"
#include "service/lanes/network_priority/passes.hpp"
#include "service/lanes/router_game_marks/router_game_marks.hpp"
#include "service/lanes/system_tuning/uninstall.hpp"
#include "service/lanes/zapret/stray_tools.hpp"
#include "service/sat/journal_file.hpp"
#include "service/sat/recovery.hpp"
#include "service/setup/carried_records.hpp"
#include "service/setup/filters.hpp"
#include "service/setup/folder_claim.hpp"
#include "service/setup/folder_record.hpp"
#include "service/setup/install_lock.hpp"
#include "service/setup/journals.hpp"
#include "service/setup/registration.hpp"
#include "service/setup/sessions.hpp"
#include "service/setup/tunnel_records.hpp"
#include "service/supervisor/firewall_sweep.hpp"
#include "service/supervisor/stage.hpp"

namespace setup {
namespace {

using foundation::path_exists;

template <class T>
Result<T> logged(std::string_view what, Result<T> step) {
  if (!step) foundation::append_service_log("uninstall: {}: {}", what, step.error());
  return step;
}

// No service is started whose installation cannot be trusted.
Result<foundation::InstallMetadata> trusted_metadata(std::string_view refusal) {
  const auto metadata = TRY(foundation::load_service_metadata());
  if (!metadata || !metadata_trust_fields_valid(*metadata)) return fail("{}", refusal);
  return *metadata;
}

// A barrier that outlives a run of the service belongs to a client that is alive.
Result<> recover_transition() {
  if (!TRY(record_exists(RecordFile::transition_barrier))) return {};
  if (!service_registered()) {
    return fail(
        "receipt Windows TUN transition существует, но служба recovery не зарегистрирована; требуется ручное "
        "восстановление");
  }
  TRY(trusted_metadata("metadata Windows TUN service недоступна; отказано в удалении transition receipt"));
  TRY(run_service_recovery());
  if (!TRY(record_exists(RecordFile::transition_barrier))) return {};
  return fail(
      "Windows TUN transition всё ещё принадлежит активному клиенту; сначала отключите VPN или выполните ручное "
      "восстановление");
}

// What the SAT recovery leaves: its failure, and the journal that it found and did not see rolled back, or could not
// look for, named as it lies in the data folder.
struct SatRecovery {
  Result<> outcome;
  std::optional<std::string> unsettled;
};

// The recovery service rolls the journal back at its start-up; only the journal can show that it did.
Result<> roll_back_sat_journal(const Path& journal, bool registered) {
  if (!TRY(path_exists(journal))) return {};
  if (!registered) {
    return fail(
        "Windows SAT journal exists but its LocalSystem recovery service is not registered; manual reconciliation is "
        "required");
  }
  const auto metadata = TRY(trusted_metadata(
      "Windows TUN service metadata is unavailable; refusing to delete a potentially recoverable SAT journal"));
  TRY(run_service_recovery());
  if (TRY(sat::sat_journal_settled(journal, metadata.owner_sid, "recovered Windows SAT journal"))) return {};
  return fail("Windows SAT recovery did not reach a terminal rollback; manual reconciliation is required");
}

SatRecovery recover_sat_session() {
  const Result<Path> journal = sat::sat_journal_path();
  if (!journal) return {fail(journal.error())};
  const Path data_dir = journal->parent().parent();
  if (auto legacy = sat::refuse_legacy_sat_journal(data_dir); !legacy) {
    return {std::move(legacy), std::string(sat::journal_file_name)};
  }
  std::string name = fmt::format("{}\\{}", sat::journal_dir_name, sat::journal_file_name);
  const bool registered = service_registered();
  const Result<bool> found = path_exists(*journal);
  if (!found) return {fail(found.error()), std::move(name)};
  // A service that runs could still begin a journal.
  if (!*found && registered) {
    if (auto stopped = stop_service_and_wait(); !stopped) return {std::move(stopped)};
  }
  Result<> recovered = roll_back_sat_journal(*journal, registered);
  if (recovered) return {};
  return {std::move(recovered), std::move(name)};
}

// What a lane cannot undo is only logged.
void undo_lanes() {
  system_tuning::settle_system_tuning_at_uninstall();
  network_priority::restore_network_priority_at_uninstall();
  net_usage::stop_leftover_etw_session("uninstall");
  router_game_marks::remove_router_game_marks_at_uninstall();
}

Result<> remove_bypass_folder() {
  const Path folder = TRY(foundation::program_files_dir()) / "QuenderwickZapret";
  foundation::terminate_processes_under(folder);
  zapret::sweep_stray_dpi_tools();
  return foundation::remove_dir_with_retry(folder, "каталог обхода блокировок");
}

Result<> remove_staging_folders() {
  const Path root = TRY(supervisor::runtime_root());
  supervisor::sweep_runtime_firewall_rules(root, supervisor::SweepScope::all, 30s).ignore();
  foundation::terminate_processes_under(root);
  logged("zapret directory retained", remove_bypass_folder()).ignore();
  return logged("runtime directory retained", foundation::remove_dir_with_retry(root, "Windows TUN runtime"));
}

// A journal whose settings were not put back stays, and the folder stays with it and with the log that says why, so
// that what it records can still be put back: a lane's that could not undo its changes, and the SAT journal that its
// recovery did not settle.
Result<> refuse_unsettled_journals(const Path& folder, const std::optional<std::string>& sat_journal) {
  std::vector<std::string> left;
  for (const Journal& journal : lane_journals) {
    if (!path_exists(folder / journal.name).value_or(true)) continue;
    left.push_back(changed_settings(journal.settings, journal.name));
  }
  if (sat_journal) left.push_back(changed_settings(sat_settings, *sat_journal));
  if (left.empty()) return {};
  return fail("{}; их журнал сохранён в {}", settings_left_changed(left), folder);
}

// The log goes with it. While the service is registered the parent stays, or any user could put a program in its place.
// Once the folder has gone nothing is left to undo, and the record of our folders goes with it, so that nothing found
// later in their place is taken for ours.
Result<> remove_data_folder(ClaimedFolders claimed, bool service_deleted,
                            const std::optional<std::string>& sat_journal) {
  const Path folder = TRY(foundation::service_data_dir());
  TRY(refuse_unsettled_journals(folder, sat_journal));
  claimed.data_dir.reset();
  TRY(foundation::remove_dir_with_retry(folder, "каталог Windows TUN service"));
  TRY(forget_folders());
  claimed.product_dir.reset();
  if (service_deleted) win::remove_empty_directory(folder.parent()).ignore();
  return {};
}

// Where the folders could not be claimed their records stay unread, yet a SAT journal among them waits for the service,
// the one program that can roll it back. The journal is looked for by name only, in the recorded data folder, or in the
// folder in place where none was ever recorded; a failure to look counts as a journal that waits.
Result<std::optional<Path>> sat_journal_of_unclaimed_folders() {
  const Path place = TRY(foundation::program_data_dir()) / "Quenderwick" / "TunService";
  const FolderRecord record = TRY(read_folder_record());
  std::optional<Path> data_dir;
  if (record.folders) {
    const auto held = TRY(find_recorded_data_folder(place, *record.folders));
    if (held) data_dir = held->final_path().without_verbatim_prefix();
  } else if (!record.kept_before) {
    data_dir = place;
  }
  if (!data_dir) return std::nullopt;
  for (const Path& name : {Path(sat::journal_dir_name) / sat::journal_file_name, Path(sat::journal_file_name)}) {
    if (TRY(path_exists(*data_dir / name))) return *data_dir / name;
  }
  return std::nullopt;
}

Result<> no_sat_journal_waits(const ClaimedFolders& folders) {
  if (folders.data_dir) return {};
  const auto journal = sat_journal_of_unclaimed_folders();
  if (journal && !*journal) return {};
  const std::string what = journal ? fmt::format("{}", **journal) : fmt::format("({})", journal.error());
  return fail(
      "Windows TUN service оставлена зарегистрированной: только она может откатить журнал Windows SAT {}, а каталоги "
      "службы не удалось проверить",
      what);
}

Result<ExitCode> clean_up(ClaimedFolders folders) {
  base::Failures failures;
  const auto report = [&](const auto& step) {
    // Every step that needs the data folder fails in the same words when it cannot be had.
    if (!step && !failures.contains(step.error())) failures.note(step);
  };

  report(logged("transition recovery skipped", recover_transition()));
  SatRecovery sat = recover_sat_session();
  report(logged("SAT recovery skipped", std::move(sat.outcome)));
  const auto filters = logged("fail-closed filter removal failed", force_clear_wfp())
                           .context("не удалось снять fail-closed фильтры Quenderwick");
  report(filters);
  const Result<> journal_waits = no_sat_journal_waits(folders);
  report(journal_waits);
  const auto deleted = journal_waits ? logged("service deletion failed", delete_service()) : journal_waits;
  report(deleted);
  undo_lanes();
  report(remove_staging_folders());
  if (folders.left_behind) report(Result<>(fail(*folders.left_behind)));
  if (folders.set_aside_unread) report(Result<>(fail(*folders.set_aside_unread)));
  report(remove_data_folder(std::move(folders), deleted.has_value(), sat.unsettled));

  const ExitCode outcome = filters.value_or(ExitCode::done);
  const Result<> summary = failures.result();
  if (summary) return outcome;
  foundation::write_install_error(summary.error().message);
  if (outcome == ExitCode::restart_required) return outcome;
  return fail(summary.error());
}

}  // namespace

Result<ExitCode> run_uninstall_cleanup() {
  const win::FileLock lock = TRY(acquire_service_install_lock());
  return clean_up(claim_or_keep_off_service_directory());
}

Result<ExitCode> uninstall_if_idle(const std::wstring& sid) {
  const std::string account = base::to_utf8(sid);
  if (!base::is_sid_text(account)) return fail("некорректный SID пользователя для удаления службы");
  foundation::clear_install_errors();
  const win::FileLock lock = TRY(acquire_service_install_lock());
  // Only our own records may tell whether the service is in use; a folder that cannot be claimed refuses.
  ClaimedFolders folders = claim_or_keep_off_service_directory();
  TRY(check_sessions_idle(account, Purpose::uninstall));
  return clean_up(std::move(folders));
}

}  // namespace setup
