#include "service/setup/data_folder.hpp"

#include "common/base/text.hpp"
#include "common/win/file.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/install_metadata.hpp"
#include "service/sat/journal_file.hpp"
#include "service/sat/recovery.hpp"

namespace setup {
namespace {

std::unexpected<Error> unallowlisted(const Path& path) {
  return fail("Windows TUN service directory contains an unallowlisted entry {}", path);
}

Result<std::vector<win::DirectoryEntry>> list_service_directory(const Path& folder) {
  return win::list_directory(folder).context("не удалось проверить каталог Windows TUN service {}", folder);
}

Result<> secure_journal_dir(const Path& folder, std::string_view owner_sid, std::string_view verb) {
  const auto prepared = sat::prepare_sat_journal_dir(folder, owner_sid);
  if (prepared) return {};
  return fail("failed to {} the private Windows SAT journal directory: {}", verb, json::name_of(prepared.error()));
}

Result<> protect_entry(const Path& path, std::string_view owner_sid, const Readers& readers) {
  const win::Metadata own = TRY(win::link_metadata(path).context("не удалось проверить {}", path));
  const std::string name = path.name();
  if (name == sat::journal_dir_name && own.is_plain_directory()) return secure_journal_dir(path, owner_sid, "protect");
  if (!own.is_plain_file() || name == sat::journal_dir_name || name == sat::journal_file_name) {
    return unallowlisted(path);
  }
  const bool shared = base::equals_ignore_ascii_case(name, foundation::metadata_file_name) ||
                      base::equals_ignore_ascii_case(name, foundation::service_exe_name);
  return foundation::apply_file_sddl(path, shared ? readers.shared_file_sddl() : readers.other_file_sddl());
}

}  // namespace

Result<> refuse_planted_libraries(const Path& folder) {
  for (const win::DirectoryEntry& entry : TRY(list_service_directory(folder))) {
    // The one library that a release ever kept there is no import.
    if (base::equals_ignore_ascii_case(entry.path.name(), sat_library_name)) continue;
    if (base::equals_ignore_ascii_case(entry.path.extension(), "dll")) return unallowlisted(entry.path);
  }
  return {};
}

Result<> protect_service_directory(const Path& folder, std::string_view owner_sid, const Readers& readers) {
  TRY(sat::refuse_legacy_sat_journal(folder));
  TRY(foundation::apply_file_sddl(folder, readers.folder_sddl()));
  TRY(secure_journal_dir(folder / sat::journal_dir_name, owner_sid, "prepare"));
  for (const win::DirectoryEntry& entry : TRY(list_service_directory(folder))) {
    TRY(protect_entry(entry.path, owner_sid, readers));
  }
  return {};
}

}  // namespace setup
