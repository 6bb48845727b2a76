#include "service/setup/install.hpp"

#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/environment.hpp"
#include "product.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/install_error.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/paths.hpp"
#include "service/foundation/process_identity.hpp"
#include "service/sat/recovery.hpp"
#include "service/setup/data_folder.hpp"
#include "service/setup/folder_claim.hpp"
#include "service/setup/install_lock.hpp"
#include "service/setup/previous_install.hpp"
#include "service/setup/registration.hpp"
#include "service/setup/replacement.hpp"
#include "service/setup/sessions.hpp"
#include "service/supervisor/firewall_sweep.hpp"
#include "service/supervisor/stage.hpp"
#include "service/tun/record_files.hpp"

namespace setup {
namespace {

using InstallRequest = client::InstallVerification;

Result<std::uint32_t> parse_client_pid(std::span<const std::wstring> arguments) {
  if (arguments.size() != 2) return fail("некорректные аргументы установки Windows TUN service");
  if (arguments[0] != L"--client-pid") return fail("неизвестный аргумент установки Windows TUN service");
  const auto pid = base::parse_unsigned<std::uint32_t>(base::to_utf8(arguments[1]));
  if (!pid || *pid == 0) return fail("некорректный PID Quenderwick VPN");
  return *pid;
}

Result<InstallRequest> verify_client_and_sidecar(std::uint32_t pid) {
  const auto process = TRY(foundation::open_client_process(pid, "Quenderwick VPN"));
  const std::string owner_sid = TRY(foundation::token_user_sid(process.handle.get()));
  const Path own_path = TRY(win::current_exe().context("не удалось найти Windows TUN sidecar"));
  const Path sidecar = TRY(foundation::canonicalize_regular_file(own_path, "Windows TUN sidecar"));
  return client::verify_sidecar_against_manifest(owner_sid, process.image_path, sidecar);
}

// Whatever forbids the install is found here, before anything but the folders' claim is changed.
Result<Installation> examine_current_install(const InstallRequest& request, bool registered, const Path& exe) {
  const auto stored = foundation::load_service_metadata().value_or(std::nullopt);
  Installation previous = TRY(load_restorable_install(registered, exe));
  if (const auto& known = stored ? stored : previous) TRY(check_install_owner(*known, request));
  TRY(check_sessions_idle(request.owner_sid, Purpose::install));
  TRY(sat::sat_recovery_pending(previous));
  return previous;
}

Result<> stage_new_install(const InstallRequest& request, const InstallFiles& files) {
  if (!request.sidecar) return fail(request.sidecar.error());
  TRY(copy_sidecar_verified(request.sidecar->path, files.staged_exe, request.service_sha256));
  const foundation::InstallMetadata metadata{.protocol = product::current_protocol,
                                             .windows_sat = false,
                                             .owner_sid = request.owner_sid,
                                             .authority = request.authority,
                                             .client_path = request.client_path.text(),
                                             .client_sha256 = request.client_sha256,
                                             .service_sha256 = request.service_sha256};
  return foundation::write_file_durable(files.staged_metadata, serialize(metadata));
}

Result<> ensure_sat_recovery_finished(const Installation& previous) {
  if (!TRY(sat::sat_recovery_pending(previous))) return {};
  TRY(run_service_recovery());
  if (!TRY(sat::sat_recovery_pending(previous))) return {};
  return fail(
      "Windows SAT recovery did not reach a terminal rollback; refusing to replace the recovery-capable service");
}

// Only the previous service can finish its own recovery, so it runs again when that has failed.
Result<> or_restart_previous_service(bool registered, Result<> step) {
  if (step || !registered) return step;
  const auto started = start_service_and_wait();
  if (started) {
    return fail("{}; прежняя Windows TUN service снова запущена для повторной попытки recovery", step.error());
  }
  return fail("{}; не удалось перезапустить прежнюю Windows TUN service: {}; manual reconciliation is required",
              step.error(), started.error());
}

Result<> settle_previous_service(bool registered, const Installation& previous) {
  TRY(sat::sat_recovery_pending(previous));
  TRY(or_restart_previous_service(registered, replace_running_service(previous)));
  TRY(stop_service_and_wait());
  return or_restart_previous_service(registered, ensure_sat_recovery_finished(previous));
}

// The stages of earlier runs go, unless a run is still recorded.
Result<> retire_runtime_root() {
  if (TRY(tun::system_record_files().probe_runtime_marker())) return {};
  const Path root = TRY(supervisor::runtime_root());
  supervisor::sweep_runtime_firewall_rules(root, supervisor::SweepScope::all, 15s).ignore();
  const auto remove = [&] { return foundation::remove_dir_with_retry(root, "Windows TUN runtime"); };
  if (remove()) return {};
  foundation::terminate_processes_under(root);
  if (const auto removed = remove(); !removed) {
    foundation::append_service_log("install: runtime directory retained: {}", removed.error());
  }
  return {};
}

Result<> commit_install(const InstallRequest& request, const InstallFiles& files) {
  TRY(retire_runtime_root());
  TRY(foundation::replace_file_durable(files.staged_exe, files.exe));
  TRY(create_or_update_service(files.exe, interactive_users));
  TRY(protect_service_directory(files.folder, request.owner_sid, interactive_users));
  TRY(foundation::apply_file_sddl(files.staged_metadata, interactive_users.shared_file_sddl()));
  TRY(foundation::replace_file_durable(files.staged_metadata, files.metadata));
  if (TRY(file_has_digest(files.exe, request.service_sha256))) return {};
  return fail("установленный Windows TUN sidecar не прошёл sha256-проверку");
}

// A backup that the rollback could not put back is all that is left of what it saved, so it stays, and is named.
Error failed_rollback(const Error& commit, const Error& rollback, const InstallFiles& files) {
  Error error = rollback.within(fmt::format("{}; откат Windows TUN service не удался", commit));
  for (const Path& backup : {files.exe_backup, files.metadata_backup}) {
    if (!foundation::path_exists(backup).value_or(true)) continue;
    error.message += fmt::format("; резервная копия {} сохранена", backup);
  }
  return error;
}

Result<> commit_or_roll_back(const InstallRequest& request, const InstallFiles& files, const Installation& previous) {
  auto committed = commit_install(request, files);
  const auto rolled_back = committed ? Result<>() : rollback_service_install(previous, files);
  files.remove_staged_files();
  if (!rolled_back) return fail(failed_rollback(committed.error(), rolled_back.error(), files));
  files.remove_backups();
  return committed;
}

Result<> install_service(const InstallRequest& request) {
  const win::FileLock lock = TRY(acquire_service_install_lock());
  const InstallFiles files(TRY(foundation::service_data_dir()));
  // The claim leaves only our own records in the folder, so that they alone steer what follows.
  const ClaimedFolders folders = TRY(claim_service_directory(files.folder));
  // Told once, by the install that set the folder aside: the next finds the folders its own.
  if (folders.set_aside_unread) return fail(*folders.set_aside_unread);
  TRY(refuse_newer_install());
  const bool registered = service_registered();
  const Installation previous = TRY(examine_current_install(request, registered, files.exe));

  TRY(refuse_planted_libraries(files.folder));
  TRY(claim_service_files(files.folder));
  files.remove_temp_files();
  base::ScopeExit tidy_up([&] { files.remove_temp_files(); });
  TRY(stage_new_install(request, files));
  TRY(backup_current_install(registered, files, previous));

  TRY(settle_previous_service(registered, previous));
  tidy_up.dismiss();  // the commit tidies up after itself, or after its rollback
  TRY(commit_or_roll_back(request, files, previous));
  remove_legacy_sat_assets(previous, request.client_path, files.folder);
  return {};
}

}  // namespace

Result<> install_for_client(std::span<const std::wstring> arguments, bool elevated) {
  if (!elevated) return fail("установка Windows TUN service запущена без прав администратора");
  foundation::clear_install_errors();
  const std::uint32_t pid = TRY(parse_client_pid(arguments));
  const InstallRequest request = TRY(verify_client_and_sidecar(pid));
  return install_service(request);
}

}  // namespace setup
