#include "service/sat/journal_file.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/win/file.hpp"
#include "common/win/privilege.hpp"
#include "common/win/security.hpp"

namespace sat {
namespace {

using enum SatJournalError;
using std::unexpected;

constexpr std::size_t max_journal_size = 65'536;

template <class T>
JournalResult<T> or_error(Result<T> result, SatJournalError error) {
  if (!result) return unexpected(error);
  return *std::move(result);
}

// The path's own metadata, or nothing when there is no such path.
JournalResult<std::optional<win::Metadata>> look_at(const Path& path) {
  return or_error(win::if_found(win::link_metadata(path)), io);
}

Result<> set_owner_and_access(const Path& path, std::string_view owner, std::string_view inheritance) {
  const std::string sddl = fmt::format("O:{0}D:P(A;{1};FA;;;SY)(A;{1};FA;;;BA)", owner, inheritance);
  const auto descriptor = TRY(win::SecurityDescriptor::from_sddl(sddl));
  constexpr SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  return win::check(SetFileSecurityW(path.c_str(), parts, descriptor.get()));
}

// An administrator can give a file away to LocalSystem only with the restore privilege.
JournalResult<> protect_sat_journal_entry(const Path& path, std::string_view inheritance) {
  const win::ScopedPrivilege restore({SE_RESTORE_NAME});
  const auto given_away = set_owner_and_access(path, "SY", inheritance);
  if (given_away) return {};
  const DWORD code = given_away.error().code;
  const bool owner_refused = !restore.enabled() || code == ERROR_PRIVILEGE_NOT_HELD || code == ERROR_INVALID_OWNER;
  if (!owner_refused || !set_owner_and_access(path, "BA", inheritance)) return unexpected(security);
  return {};
}

JournalResult<> protect_sat_journal_dir(const Path& folder) {
  if (!TRY(or_error(win::link_metadata(folder), io)).is_plain_directory()) return unexpected(security);
  return protect_sat_journal_entry(folder, "OICI");
}

JournalResult<> protect_sat_journal_file(const Path& path) {
  if (!TRY(or_error(win::link_metadata(path), io)).is_plain_file()) return unexpected(security);
  return protect_sat_journal_entry(path, "");
}

bool is_journal_dir(const Path& folder) {
  return folder.is_absolute() && folder.name() == journal_dir_name;
}

bool is_plain_decimal_below(std::string_view digits, std::uint64_t limit) {
  const auto number = base::parse_integer<std::uint64_t>(digits);
  return number && *number < limit && (digits.size() == 1 || digits.front() != '0');
}

}  // namespace

bool check_sid_text(std::string_view text) {
  if (!base::is_sid_text(text)) return false;
  const auto parts = base::split(text, '-');
  const auto is_sub_authority = [](std::string_view part) { return is_plain_decimal_below(part, 1ULL << 32); };
  return parts.size() >= 4 && parts.size() <= 18 && is_plain_decimal_below(parts[2], 1ULL << 48) &&
         std::all_of(parts.begin() + 3, parts.end(), is_sub_authority);
}

JournalResult<> prepare_sat_journal_dir(const Path& folder, std::string_view owner_sid) {
  if (!check_sid_text(owner_sid) || !is_journal_dir(folder)) return unexpected(invalid_input);
  if (!TRY(look_at(folder))) {
    const auto created = win::create_directory(folder);
    if (!created && created.error().code != ERROR_ALREADY_EXISTS) return unexpected(io);
  }
  return protect_sat_journal_dir(folder);
}

JournalResult<SatJournalHandle> open_sat_journal(const Path& path, std::string_view owner_sid) {
  if (!check_sid_text(owner_sid) || path.name() != journal_file_name || !is_journal_dir(path.parent())) {
    return unexpected(invalid_input);
  }
  TRY(protect_sat_journal_dir(path.parent()));
  SatJournalHandle journal{path};
  if (TRY(look_at(path))) {
    TRY(protect_sat_journal_file(path));
    TRY(read_sat_journal(journal));
  }
  return journal;
}

JournalResult<std::optional<JournalRecord>> read_sat_journal(const SatJournalHandle& journal) {
  const auto own = TRY(look_at(journal.path));
  if (!own) return std::nullopt;
  if (!own->is_plain_file()) return unexpected(security);
  if (own->size == 0 || own->size > max_journal_size) return unexpected(too_large);
  const std::string text = TRY(or_error(win::read_file(journal.path, max_journal_size + 1), io));
  if (text.size() != own->size) return unexpected(corrupt);
  JournalRecord record = TRY(or_error(read_sat_journal_record(text), corrupt));
  TRY(validate_sat_journal_record(record));
  return record;
}

}  // namespace sat
