#include "service/setup/filters.hpp"

#include "common/win/file.hpp"
#include "service/foundation/log.hpp"
#include "service/setup/folder_claim.hpp"
#include "service/setup/install_lock.hpp"
#include "service/setup/registration.hpp"
#include "service/setup/tunnel_records.hpp"
#include "service/wfp/transition_filters.hpp"

namespace setup {
namespace {

using foundation::append_service_log;

Result<win::Metadata> find_data_folder() {
  return win::link_metadata(TRY(foundation::service_data_dir()));
}

Result<ExitCode> remove_transition_filters() {
  const auto swept = wfp::system_transition_filters().sweep_transition_filters({});
  if (swept) {
    append_service_log("force-clear removed {} WFP transition filters", *swept);
    return ExitCode::done;
  }
  append_service_log("force-clear: WFP API path failed ({}); purging the BFE persistent store", swept.error());
  const wfp::BfePurgeStats stats =
      TRY(purge_all_transition_filters().context("{}; резервная очистка хранилища BFE не удалась", swept.error()));
  append_service_log("force-clear: BFE persistent store purge {}", format_purge_stats(stats));
  return ExitCode::restart_required;
}

}  // namespace

Result<ExitCode> force_clear_wfp() {
  using enum RecordFile;
  stop_service_and_wait().ignore();
  const ExitCode outcome = TRY(remove_transition_filters());
  for (const RecordFile receipt : {transition_barrier, transition_completion, start_completion}) {
    if (const auto path = record_path(receipt)) win::delete_file(*path).ignore();
  }
  append_service_log("force-clear cleared receipts (reboot_required={})", outcome == ExitCode::restart_required);
  return outcome;
}

Result<ExitCode> claim_and_force_clear_wfp() {
  // One that appears from now on is not ours.
  if (const auto found = find_data_folder(); !found) foundation::keep_off_service_data_dir(found.error());
  // Without the lock another renewal may be under way: this run then keeps off the folder, and clears the filters.
  const auto lock = acquire_service_install_lock();
  if (!lock) foundation::keep_off_service_data_dir(lock.error());
  const ClaimedFolders folders = lock ? claim_or_keep_off_service_directory() : ClaimedFolders{};
  if (folders.set_aside_unread) foundation::append_service_log("force-clear: {}", *folders.set_aside_unread);
  return force_clear_wfp();
}

Result<wfp::BfePurgeStats> purge_all_transition_filters() {
  return wfp::require_complete(wfp::purge_bfe_persistent_filters(wfp::collect_receipt_filter_keys(), {}));
}

}  // namespace setup
