// The journal on disk: one file in a folder of its own, which only LocalSystem and the Administrators may touch.
#pragma once

#include <optional>
#include <string_view>

#include "common/win/path.hpp"
#include "service/sat/record.hpp"

namespace sat {

using win::Path;

inline constexpr std::string_view journal_dir_name = "sat-journal";
inline constexpr std::string_view journal_file_name = "sat-network-journal.json";

// A SID as Windows itself writes one: in range, and without leading zeros.
bool check_sid_text(std::string_view text);

// Creates the folder if need be, and protects it.
JournalResult<> prepare_sat_journal_dir(const Path& folder, std::string_view owner_sid);

// A journal whose folder and file have been protected, and which could be read at that time.
struct SatJournalHandle {
  Path path;
};

JournalResult<SatJournalHandle> open_sat_journal(const Path& path, std::string_view owner_sid);
// Nothing when there is no file. A record that is returned has passed every check.
JournalResult<std::optional<JournalRecord>> read_sat_journal(const SatJournalHandle& journal);

}  // namespace sat
