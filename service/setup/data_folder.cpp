#include "service/setup/data_folder.hpp"

#include "common/base/text.hpp"
#include "common/win/file.hpp"
#include "common/win/privilege.hpp"
#include "common/win/security.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/install_metadata.hpp"
#include "service/sat/journal_file.hpp"
#include "service/sat/recovery.hpp"

namespace setup {
namespace {

// With these flags the backup and restore privileges outrank any access list, and no link is followed.
constexpr DWORD the_entry_itself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

Result<win::SecurityDescriptor> owned_by_administrators(std::string_view access_list) {
  return win::SecurityDescriptor::from_sddl(fmt::format("O:BA{}", access_list));
}

Result<> take_over(HANDLE entry, const win::SecurityDescriptor& descriptor, SECURITY_INFORMATION also = 0) {
  return win::check(SetKernelObjectSecurity(entry, OWNER_SECURITY_INFORMATION | also, descriptor.get()));
}

Result<> require_plain_directory(const Path& folder) {
  if (!TRY(win::link_metadata(folder)).is_plain_directory()) return fail("это ссылка или файл, а не обычный каталог");
  return {};
}

// The handle pins the name, so what is checked is what is changed.
Result<win::Handle> take_over_folder(const Path& folder, const win::SecurityDescriptor& descriptor) {
  win::Handle held = TRY(win::open_file(folder, {.access = FILE_GENERIC_READ | WRITE_OWNER | WRITE_DAC,
                                                 .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 .flags = the_entry_itself}));
  TRY(require_plain_directory(folder));
  TRY(take_over(held.get(), descriptor, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION));
  // Until this moment its maker could still have turned it into a junction.
  TRY(require_plain_directory(folder));
  return held;
}

Result<win::Handle> claim_folder(const Path& folder, const win::SecurityDescriptor& descriptor) {
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  const auto created = win::create_directory(folder, &attributes);
  if (!created && created.error().code != ERROR_ALREADY_EXISTS) {
    return fail("не удалось создать каталог Windows TUN service {}: {}", folder, created.error());
  }
  return take_over_folder(folder, descriptor).context("не удалось защитить каталог Windows TUN service {}", folder);
}

std::unexpected<Error> unallowlisted(const Path& path) {
  return fail("Windows TUN service directory contains an unallowlisted entry {}", path);
}

// Windows looks for the service's imports beside it first. The one library that a release ever kept there is no import.
bool is_planted_library(const Path& path) {
  return base::equals_ignore_ascii_case(path.extension(), "dll") &&
         !base::equals_ignore_ascii_case(path.name(), sat_library_name);
}

Result<> claim_file(const Path& path, const win::SecurityDescriptor& descriptor) {
  const auto file = win::open_file(path, {.access = WRITE_OWNER, .flags = the_entry_itself});
  if (file) return take_over(file->get(), descriptor);
  // The service may be running, and its records come and go.
  return win::is_not_found(file.error()) ? Result<>() : fail(file.error());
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

Result<ClaimedFolders> claim_service_directory(const Path& folder) {
  const win::ScopedPrivilege backup(SE_BACKUP_NAME);
  const win::ScopedPrivilege restore(SE_RESTORE_NAME);
  const auto descriptor = TRY(
      owned_by_administrators(interactive_users.folder_sddl()).context("не удалось подготовить ACL для {}", folder));

  ClaimedFolders claimed;
  claimed.product_dir = TRY(claim_folder(folder.parent(), descriptor));
  claimed.data_dir = TRY(claim_folder(folder, descriptor));
  for (const win::DirectoryEntry& entry : TRY(list_service_directory(folder))) {
    if (is_planted_library(entry.path)) return unallowlisted(entry.path);
    TRY(claim_file(entry.path, descriptor).context("не удалось сменить владельца {}", entry.path));
  }
  return claimed;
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
