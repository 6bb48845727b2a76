#include "service/sat/recovery.hpp"

#include "common/win/file.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/paths.hpp"
#include "service/sat/journal_file.hpp"

namespace sat {
namespace {

using foundation::path_exists;

constexpr std::string_view journal_label = "Windows SAT recovery journal";
constexpr std::string_view legacy_journal_found = "Windows SAT found a legacy shared-root journal";

std::unexpected<Error> needs_an_administrator(std::string_view problem) {
  return fail("{}; manual reconciliation is required", problem);
}

Result<bool> or_needs_an_administrator(Result<bool> answer) {
  if (!answer) return needs_an_administrator(answer.error().message);
  return answer;
}

Result<> require_no_recovery(std::string_view owner_sid) {
  TRY(refuse_legacy_sat_journal(TRY(foundation::service_data_dir())));
  const Path path = TRY(sat_journal_path());
  if (!TRY(path_exists(path)) || TRY(sat_journal_settled(path, owner_sid, journal_label))) return {};
  return fail(
      "Windows SAT recovery is pending; use the matching windows-sat service profile before starting the standard TUN "
      "runtime");
}

}  // namespace

Result<Path> sat_journal_path() {
  return TRY(foundation::service_data_dir()) / journal_dir_name / journal_file_name;
}

Result<> refuse_legacy_sat_journal(const Path& data_dir) {
  const Path path = data_dir / journal_file_name;
  const auto own =
      TRY(win::if_found(win::link_metadata(path).context("failed to inspect the legacy Windows SAT journal {}", path)));
  if (own) return needs_an_administrator(legacy_journal_found);
  return {};
}

Result<bool> sat_journal_settled(const Path& path, std::string_view owner_sid, std::string_view label) {
  const auto journal = open_sat_journal(path, owner_sid);
  if (!journal) return fail("failed to inspect the {}", label);
  const auto record = read_sat_journal(*journal);
  if (!record) return fail("failed to read the {}", label);
  return !*record || (*record)->phase == SatJournalPhase::rolled_back;
}

Result<bool> sat_recovery_pending(const std::optional<foundation::InstallMetadata>& installed) {
  const Path legacy_path = TRY(foundation::service_data_file(journal_file_name));
  const bool has_legacy_journal = TRY(or_needs_an_administrator(path_exists(legacy_path)));
  const Path path = TRY(sat_journal_path());
  const bool has_journal = TRY(or_needs_an_administrator(path_exists(path)));

  std::optional<bool> settled;
  if (has_journal && installed && metadata_trust_fields_valid(*installed) && installed->is_sat_installation()) {
    settled = TRY(or_needs_an_administrator(sat_journal_settled(path, installed->owner_sid, journal_label)));
  }

  if (has_legacy_journal) return needs_an_administrator(legacy_journal_found);
  if (!has_journal) return false;
  if (!settled) return needs_an_administrator("Windows SAT journal cannot be linked to a validated SAT installation");
  return !*settled;
}

void check_sat_journal_at_startup(std::string_view owner_sid) {
  if (const auto clear = require_no_recovery(owner_sid); !clear) {
    foundation::append_service_log("unexpected SAT journal at standard startup (continuing): {}", clear.error());
  }
}

}  // namespace sat
