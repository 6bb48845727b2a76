#include "service/setup/folder_claim.hpp"

#include "common/base/retry.hpp"
#include "common/base/scope_exit.hpp"
#include "common/win/clock.hpp"
#include "common/win/digest.hpp"
#include "common/win/error.hpp"
#include "common/win/file.hpp"
#include "common/win/privilege.hpp"
#include "common/win/security.hpp"
#include "common/win/tree_below.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/setup/access.hpp"
#include "service/setup/carried_records.hpp"
#include "service/setup/folder_holders.hpp"
#include "service/setup/folder_record.hpp"
#include "service/setup/registration.hpp"

namespace setup {
namespace {

// They outrank any access list, for an entry that is opened as `the_entry_itself`.
struct Privileges {
  win::ScopedPrivilege backup_and_restore{{SE_BACKUP_NAME, SE_RESTORE_NAME}};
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

// The handle is the folder that was checked, so what is checked is what is changed, and its identity is read through
// it. It asks for no right that a holder's sharing can refuse: a stranger's folder held open must still be taken over,
// so that its renaming fails and names who holds it. Nor does it refuse a holder's deletion or renaming: what the
// handle proves is the folder, not that it stays at its name.
Result<win::Handle> take_over_folder(const Path& folder) {
  win::Handle held = TRY(win::open_file(folder, {.access = READ_CONTROL | WRITE_OWNER | WRITE_DAC,
                                                 .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 .flags = win::the_entry_itself}));
  TRY(require_plain_directory(folder));
  TRY(take_over(held.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION));
  // Until this moment its maker could still have turned it into a junction.
  TRY(require_plain_directory(folder));
  return held;
}

Result<> create_folder(const Path& folder) {
  const auto descriptor = TRY(claimed_descriptor().context("не удалось подготовить ACL для {}", folder));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  const auto created = win::create_directory(folder, &attributes);
  if (created || created.error().code == ERROR_ALREADY_EXISTS) return {};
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

Result<RecordedFolders> identities_of(const ClaimedFolders& claimed) {
  return setup::identities_of(claimed.product_dir.get(), claimed.data_dir.get());
}

// Only a process that holds the folder or a file in it open can be what refuses the rename. A name already taken is
// said as it is.
bool a_holder_can_refuse(const Error& error) {
  switch (error.code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED: return true;
    default: return false;
  }
}

// A folder cannot be renamed while a scanner has a file in it open. Whoever holds one for longer is named.
Result<> rename_folder(const Path& from, const Path& to) {
  auto renamed = base::retry_for(win::system_clock(), 5s, 50ms, [&] { return win::move_file(from, to, 0); });
  if (renamed) return {};
  Error failure = renamed.error().within(fmt::format("не удалось переименовать {} в {}", from, to.name()));
  return fail(a_holder_can_refuse(renamed.error()) ? with_holders(std::move(failure), from) : std::move(failure));
}

Path unguessable_sibling(const Path& folder) {
  return folder + fmt::format(".{}", win::random_hex(8));
}

// What lies in a place, looked at as itself: a link is never followed.
struct InPlace {
  bool found = false;
  std::optional<win::FileIdentity> folder;  // only where it is a plain folder
};

Result<InPlace> look_in_place(const Path& entry) {
  const auto found = TRY(win::if_found(win::link_metadata(entry)));
  if (!found) return InPlace{};
  if (!found->is_plain_directory()) return InPlace{.found = true};
  const auto held = TRY(win::if_found(win::open_file(entry, {.access = 0, .flags = win::the_entry_itself})));
  if (!held) return InPlace{};
  // Never taken for a stranger's, which would go aside unread.
  return InPlace{.found = true, .folder = TRY(identity_of(held->get(), entry))};
}

// Where the data folder is missing from the recorded product folder, an uninstall removed it, and no user can have put
// anything into a product folder of ours.
Result<bool> recorded_in_place(const Path& folder, const RecordedFolders& recorded) {
  if (TRY(look_in_place(folder.parent())).folder != recorded.product_dir) return false;
  const InPlace data = TRY(look_in_place(folder));
  return !data.found || data.folder == recorded.data_dir;
}

Result<ClaimedFolders> claim_recorded(const Path& folder, const RecordedFolders& recorded) {
  ClaimedFolders claimed = TRY(claim_folders(folder));
  const RecordedFolders held = TRY(identities_of(claimed));
  if (held.product_dir != recorded.product_dir) return fail("каталог {} подменён во время проверки", folder.parent());
  if (held != recorded) TRY(record_folders(held));
  return claimed;
}

// An installation from before the folders were recorded: as then, its registration, which no user can forge, shows
// that the folders in place were claimed before. They are taken as ours this once, and recorded.
Result<ClaimedFolders> adopt_folders(const Path& folder) {
  ClaimedFolders claimed = TRY(claim_folders(folder));
  TRY(record_folders(TRY(identities_of(claimed))));
  return claimed;
}

// Its maker may have kept a handle to it, which outlasts a new access list. Its name says whose it was, by the owner
// that it had before it was taken over, which tells an administrator and proves nothing.
Path strangers_sibling(const Path& entry) {
  const auto held = win::open_file(entry, {.access = READ_CONTROL, .flags = win::the_entry_itself});
  const auto owner = held ? win::file_owner_sid(held->get()).ok() : std::nullopt;
  return entry + fmt::format(".{}.left-by-{}", win::random_hex(8), owner.value_or("unknown"));
}

// Whatever is in the product folder's place goes aside as itself, so that a link still leads where it led. A plain
// folder is taken over first, or it might not let us rename it.
Result<> set_aside(const Path& product_dir, const std::optional<RecordedFolders>& recorded) {
  const InPlace found = TRY(look_in_place(product_dir));
  if (!found.found) return {};
  const bool ours = recorded && found.folder == recorded->product_dir;
  const Path aside = ours ? unguessable_sibling(product_dir) : strangers_sibling(product_dir);
  if (found.folder) TRY(claim_folder(product_dir));
  return rename_folder(product_dir, aside);
}

// The recorded data folder's records, written durably into the new one. The folder is let go at once, or the product
// folder that holds it could not be renamed.
Result<> carry_records(const Path& folder, const std::optional<RecordedFolders>& recorded, const Path& into) {
  if (!recorded) return {};
  const auto source = TRY(find_recorded_data_folder(folder, *recorded));
  return source ? write_records(TRY(read_records(*source)), into) : Result<>();
}

std::optional<Error> forget_carried(const Path& folder, const std::optional<RecordedFolders>& carried) {
  if (!carried) return std::nullopt;
  const auto source = find_recorded_data_folder(folder, *carried);
  const Result<> forgotten = !source ? fail(source.error()) : *source ? forget_records(**source) : Result<>();
  if (forgotten) return std::nullopt;
  foundation::append_service_log("install: carried records left behind: {}", forgotten.error());
  return forgotten.error();
}

// New folders are made beside the place, then take it. Between the two renames the name is free, and should a user
// take it, the records stay in the recorded folder, set aside, until a later renewal carries them over. The record
// names the new folders only once they have the name, and the carried records are deleted only after that.
Result<ClaimedFolders> renew_folders(const Path& folder, const std::optional<RecordedFolders>& recorded) {
  // From here until a claim proves the new folders ours, the name may be a user's.
  TRY(hold_back_service_start());
  const Path product_dir = folder.parent();
  const Path fresh = unguessable_sibling(product_dir);
  base::ScopeExit tidy_up([&] { win::remove_at(fresh).ignore(); });
  const RecordedFolders made = TRY(identities_of(TRY(claim_folders(fresh / folder.name()))));
  TRY(carry_records(folder, recorded, fresh / folder.name()));
  TRY(set_aside(product_dir, recorded));
  TRY(rename_folder(fresh, product_dir));
  // The name is free again, and whatever takes it is not ours to remove.
  tidy_up.dismiss();
  TRY(record_folders(made));
  ClaimedFolders claimed = TRY(claim_recorded(folder, made));
  claimed.left_behind = forget_carried(folder, recorded);
  return claimed;
}

Result<ClaimedFolders> claim_folders_of_ours(const Path& folder) {
  const FolderRecord record = TRY(read_folder_record());
  if (record.folders && TRY(recorded_in_place(folder, *record.folders))) return claim_recorded(folder, *record.folders);
  if (!record.kept_before && TRY(service_registered_for_good())) return adopt_folders(folder);
  return renew_folders(folder, record.folders).context("не удалось защитить каталог Windows TUN service {}", folder);
}

}  // namespace

Result<ClaimedFolders> claim_service_directory(const Path& folder) {
  const Privileges privileges;
  ClaimedFolders claimed = TRY(claim_folders_of_ours(folder));
  TRY(let_service_start_again());
  return claimed;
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
