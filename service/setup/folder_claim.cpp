#include "service/setup/folder_claim.hpp"

#include "common/base/retry.hpp"
#include "common/base/scope_exit.hpp"
#include "common/win/clock.hpp"
#include "common/win/digest.hpp"
#include "common/win/error.hpp"
#include "common/win/file.hpp"
#include "common/win/privilege.hpp"
#include "common/win/security.hpp"
#include "common/win/token.hpp"
#include "service/foundation/folders.hpp"
#include "service/setup/access.hpp"
#include "service/setup/carried_records.hpp"
#include "service/setup/folder_holders.hpp"
#include "service/setup/registration.hpp"

namespace setup {
namespace {

// They outrank any access list, for an entry that is opened as `the_entry_itself`.
struct Privileges {
  win::ScopedPrivilege backup{SE_BACKUP_NAME};
  win::ScopedPrivilege restore{SE_RESTORE_NAME};
};

Result<win::SecurityDescriptor> claimed_descriptor() {
  return win::SecurityDescriptor::from_sddl("O:BA" + interactive_users.folder_sddl());
}

Result<> take_over(HANDLE entry, SECURITY_INFORMATION also = 0) {
  return win::check(SetKernelObjectSecurity(entry, OWNER_SECURITY_INFORMATION | also, TRY(claimed_descriptor()).get()));
}

Result<> take_over_file(const Path& path) {
  const auto file = win::open_file(path, {.access = WRITE_OWNER, .flags = win::the_entry_itself});
  if (file) return take_over(file->get());
  // The service may be running, and its records come and go.
  return win::unless_missing(fail(file.error()));
}

Result<> require_plain_directory(const Path& folder) {
  if (!TRY(win::link_metadata(folder)).is_plain_directory()) return fail("это ссылка или файл, а не обычный каталог");
  return {};
}

// The handle pins the name, so what is checked is what is changed.
Result<win::Handle> take_over_folder(const Path& folder) {
  win::Handle held = TRY(win::open_file(folder, {.access = FILE_GENERIC_READ | WRITE_OWNER | WRITE_DAC,
                                                 .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 .flags = win::the_entry_itself}));
  TRY(require_plain_directory(folder));
  TRY(take_over(held.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION));
  // Until this moment its maker could still have turned it into a junction.
  TRY(require_plain_directory(folder));
  return held;
}

// False when the name was taken already.
Result<bool> create_folder(const Path& folder) {
  const auto descriptor = TRY(claimed_descriptor().context("не удалось подготовить ACL для {}", folder));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  const auto created = win::create_directory(folder, &attributes);
  if (created || created.error().code == ERROR_ALREADY_EXISTS) return created.has_value();
  return fail("не удалось создать каталог Windows TUN service {}: {}", folder, created.error());
}

Result<win::Handle> claim_folder(const Path& folder) {
  TRY(create_folder(folder));
  return take_over_folder(folder).context("не удалось защитить каталог Windows TUN service {}", folder);
}

Result<ClaimedFolders> claim_folders(const Path& folder) {
  ClaimedFolders claimed;
  claimed.product_dir = TRY(claim_folder(folder.parent()));
  claimed.data_dir = TRY(claim_folder(folder));
  return claimed;
}

// A folder cannot be renamed while a scanner has a file in it open. Whoever holds one for longer is named.
Result<> rename_folder(const Path& from, const Path& to) {
  auto renamed = base::retry_for(win::system_clock(), 5s, 50ms, [&] { return win::move_file(from, to, 0); });
  if (renamed) return {};
  return fail(
      with_holders(renamed.error().within(fmt::format("не удалось переименовать {} в {}", from, to.name())), from));
}

Path unguessable_sibling(const Path& folder) {
  return folder + fmt::format(".{}", win::random_hex(8));
}

// A missing folder counts too, as it is made anew. Anything else at the name is a user's file or link, which is never
// opened, let alone followed.
Result<bool> may_claim(const Path& entry) {
  const auto found = TRY(win::if_found(win::link_metadata(entry)));
  return !found || found->is_plain_directory();
}

// Where the run set aside nothing but a data folder that it claimed, and that is empty, nothing is kept for anyone, and
// each race for the name would leave one more.
void remove_if_empty(const Path& aside, std::string_view data_folder) {
  if (win::remove_empty_directory(aside / data_folder)) win::remove_empty_directory(aside).ignore();
}

// A folder that this run has just made and claimed reads back as owned by whoever our claims make the owner: on
// Windows the Administrators. Its handles go at once, or it could not be renamed.
Result<std::string> make_claimed_folders(const Path& folder) {
  const ClaimedFolders made = TRY(claim_folders(folder));
  return win::file_owner_sid(made.product_dir.get()).context("не удалось прочитать владельца {}", folder.parent());
}

// What lay beside the data folder, or in the place of either folder, is not ours to delete, and stays where it was set
// aside: renamed as itself, so that a link still leads where it led. Between the two renames the name is free, and
// should a user take it, the records stay in the folder set aside until a later renewal carries them over.
Result<> renew_folders(const Path& folder) {
  const Path product_dir = folder.parent();
  const Path fresh = unguessable_sibling(product_dir);
  const Path aside = unguessable_sibling(product_dir);
  const bool plain_parent = TRY(may_claim(product_dir));
  const bool plain = plain_parent && TRY(may_claim(folder));
  if (plain_parent) TRY(claim_folder(product_dir));  // so that we may rename it
  if (plain) TRY(claim_folder(folder));              // lets us read, and refuses a link that has appeared meanwhile
  const bool holds_more = !plain || TRY(win::list_directory(product_dir)).size() > 1;

  const base::ScopeExit tidy_up([&] { win::remove_tree(fresh).ignore(); });
  const std::string claimed_owner = TRY(make_claimed_folders(fresh / folder.name()));
  const Records records = TRY(records_to_carry(folder, plain, claimed_owner));
  TRY(write_records(records, fresh / folder.name()));
  TRY(rename_folder(product_dir, aside));
  if (auto renamed = rename_folder(fresh, product_dir); !renamed) {
    if (!holds_more) remove_if_empty(aside, folder.name());
    return renamed;
  }
  forget_set_aside_records(folder, claimed_owner);
  if (!holds_more) win::remove_tree(aside).ignore();
  return {};
}

}  // namespace

// Whoever made a folder may have kept a handle to it, which outlasts a new access list and can write that list again.
// Only a registered service, which no user can forge, shows that the folders were claimed before. Then a file or a link
// in the place of either cannot be a stranger's, and is refused. Folders made here are renewed as well, as records may
// wait in a folder set aside.
Result<ClaimedFolders> claim_service_directory(const Path& folder) {
  const Privileges privileges;
  if (service_known_absent()) {
    TRY(renew_folders(folder).context("не удалось защитить каталог Windows TUN service {}", folder));
  }
  return claim_folders(folder);
}

ClaimedFolders claim_or_keep_off_service_directory() {
  const auto folder = foundation::service_data_dir();
  auto claimed = folder ? claim_service_directory(*folder) : fail(folder.error());
  if (claimed) return *std::move(claimed);
  foundation::keep_off_service_data_dir(claimed.error());
  return {};
}

Result<> claim_service_files(const Path& folder) {
  const Privileges privileges;
  const auto entries = TRY(win::list_directory(folder).context("не удалось сменить владельца {}", folder));
  for (const win::DirectoryEntry& entry : entries) {
    TRY(take_over_file(entry.path).context("не удалось сменить владельца {}", entry.path));
  }
  return {};
}

}  // namespace setup
