#include "service/setup/folder_claim.hpp"

#include <algorithm>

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
#include "service/sat/journal_file.hpp"
#include "service/setup/access.hpp"
#include "service/setup/carried_records.hpp"
#include "service/setup/folder_holders.hpp"
#include "service/setup/folder_record.hpp"
#include "service/setup/journals.hpp"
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

// A folder cannot be renamed while a scanner has a file in it open, so only a holder's refusal is tried again; a name
// already taken stays so. Whoever holds one for longer is named.
Result<> rename_folder(const Path& from, const Path& to) {
  const auto rename = [&] { return win::move_file(from, to, 0); };
  const auto may_pass = [](const auto& outcome) { return a_holder_can_refuse(outcome.error()); };
  auto renamed = base::retry_for(win::system_clock(), 5s, 50ms, rename, may_pass);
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

// Folders of ours: the recorded ones, and those that no longer serve.
struct Ours {
  const std::optional<RecordedFolders>& recorded;
  const std::vector<RecordedFolders>& retired;

  bool product_dir(const win::FileIdentity& identity) const {
    return (recorded && recorded->product_dir == identity) ||
           std::ranges::any_of(retired, [&](const RecordedFolders& one) { return one.product_dir == identity; });
  }
  bool data_dir(const win::FileIdentity& identity) const {
    return (recorded && recorded->data_dir == identity) ||
           std::ranges::any_of(retired, [&](const RecordedFolders& one) { return one.data_dir == identity; });
  }
};

// Seen by its name alone, never opened, in a folder reached through no link. A failure to look counts as there, so
// that it is told rather than missed.
bool lies_there(const Path& folder, const Path& entry) {
  if (!entry.parent().empty()) {
    const auto within = win::if_found(win::link_metadata(folder / entry.parent()));
    if (within && (!*within || !(*within)->is_plain_directory())) return false;
  }
  const auto found = win::if_found(win::link_metadata(folder / entry));
  return !found || found->has_value();
}

// The journals in a data folder set aside unread, which is no folder of ours whose records were carried: the settings
// that they record stay changed, and someone must be told.
std::optional<Error> journals_left_unread(const Path& data_dir, const Ours& ours) {
  const auto found = look_in_place(data_dir);
  if (found && (!found->folder || ours.data_dir(*found->folder))) return std::nullopt;
  std::vector<std::string> changed;
  for (const Journal& journal : lane_journals) {
    if (lies_there(data_dir, Path(journal.name))) changed.push_back(changed_settings(journal.settings, journal.name));
  }
  for (const Path& sat : {Path(sat::journal_dir_name) / sat::journal_file_name, Path(sat::journal_file_name)}) {
    if (lies_there(data_dir, sat)) changed.push_back(changed_settings(sat_settings, sat.text()));
  }
  if (changed.empty()) return std::nullopt;
  return Error{fmt::format("{}; их журнал отложен непрочитанным в {}: этот каталог создала не установка",
                           settings_left_changed(changed), data_dir)};
}

// A stranger's folder that holds nothing, or only an empty data folder, is removed once set aside, so that folders set
// aside do not pile up beside a user who makes them again and again. It is renamed first: a folder that another process
// has open, shared for deletion, keeps its name until the last of them closes it, and the name must be free at once.
bool removed_if_empty(const Path& product_dir, std::string_view data) {
  const Path data_dir = product_dir / data;
  const auto inside = win::link_metadata(data_dir);
  if (inside && inside->is_plain_directory()) win::remove_empty_directory(data_dir).ignore();
  return win::remove_empty_directory(product_dir).has_value();
}

// Whatever is in the product folder's place goes aside as itself, so that a link still leads where it led. A plain
// folder is taken over first, or it might not let us rename it. What it holds is never read; the journals among it are
// named.
Result<std::optional<Error>> set_aside(const Path& folder, const Ours& ours) {
  const Path product_dir = folder.parent();
  const InPlace found = TRY(look_in_place(product_dir));
  if (!found.found) return std::nullopt;
  const bool is_ours = found.folder && ours.product_dir(*found.folder);
  // Named before the take-over, which makes the Administrators its owner.
  const Path aside = is_ours ? unguessable_sibling(product_dir) : strangers_sibling(product_dir);
  if (found.folder) TRY(claim_folder(product_dir));
  TRY(rename_folder(product_dir, aside));
  if (found.folder && !is_ours && removed_if_empty(aside, folder.name())) return std::nullopt;
  return journals_left_unread(aside / folder.name(), ours);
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

// The new folders of a renewal that was killed before it knew them by their identities, which a user can neither have
// made nor have put anything into. Once they have the place's name, none is left beside it.
Result<> remove_unfinished_renewal(const Path& product_dir) {
  const auto name = TRY(read_renewal_name());
  if (!name) return {};
  const Path left = product_dir.parent() / *name;
  const auto found = TRY(win::if_found(win::link_metadata(left)));
  if (found && found->is_plain_directory()) TRY(win::remove_at(left).context("не удалось удалить {}", left));
  return forget_renewal_name();
}

void remove_unfinished_renewal_or_say_so(const Path& product_dir) {
  if (const auto removed = remove_unfinished_renewal(product_dir); !removed) {
    foundation::append_service_log("install: set-aside folder retained: {}", removed.error());
  }
}

void add_once(std::vector<RecordedFolders>& retired, const RecordedFolders& folders) {
  if (std::ranges::find(retired, folders) == retired.end()) retired.push_back(folders);
}

// New folders are made beside the place, then take it. Between the two renames the name is free, and should a user
// take it, the records stay in the recorded folder, set aside, until a later renewal carries them over. The record
// names the new folders only once they have the name, and the carried records are deleted only after that. The new
// folders are known as ours from the moment that they are made, and the ones that they replace from the moment that
// the record names the new ones, so that a later claim removes whichever no longer serves.
Result<ClaimedFolders> renew_folders(const Path& folder, const std::optional<RecordedFolders>& recorded) {
  // From here until a claim proves the new folders ours, the name may be a user's.
  TRY(hold_back_service_start());
  const Path product_dir = folder.parent();
  remove_unfinished_renewal_or_say_so(product_dir);
  const Path fresh = unguessable_sibling(product_dir);
  TRY(record_renewal_name(fresh.name()));
  base::ScopeExit tidy_up([&] { win::remove_at(fresh).ignore(); });
  std::vector<RecordedFolders> retired = TRY(read_retired_folders());
  const RecordedFolders made = TRY(identities_of(TRY(claim_folders(fresh / folder.name()))));
  add_once(retired, made);
  TRY(record_retired_folders(retired));
  TRY(carry_records(folder, recorded, fresh / folder.name()));
  const std::optional<Error> unread = TRY(set_aside(folder, Ours{recorded, retired}));
  TRY(rename_folder(fresh, product_dir));
  // The name is free again, and whatever takes it is not ours to remove.
  tidy_up.dismiss();
  TRY(record_folders(made));
  ClaimedFolders claimed = TRY(claim_recorded(folder, made));
  claimed.left_behind = forget_carried(folder, recorded);
  claimed.set_aside_unread = unread;
  std::erase(retired, made);
  if (recorded) add_once(retired, *recorded);
  TRY(record_retired_folders(retired));
  TRY(forget_renewal_name());
  return claimed;
}

// Each folder of ours that no longer serves goes from beside the place, never from it, with its data folder where
// that is ours too; one that cannot go now is tried again at the next claim. A stranger's data folder in one of ours
// keeps it where it lies.
void remove_retired_folders(const Path& folder, const RecordedFolders& in_place) {
  remove_unfinished_renewal_or_say_so(folder.parent());
  const auto retired = read_retired_folders();
  if (!retired || retired->empty()) return;
  std::vector<RecordedFolders> kept;
  for (const RecordedFolders& one : *retired) {
    if (one == in_place) continue;
    const auto found = find_product_folder(folder.parent(), one.product_dir, false);
    if (!found || !*found) {
      if (!found) kept.push_back(one);
      continue;
    }
    const auto data = look_in_place(**found / folder.name());
    if (!data || (data->found && data->folder != one.data_dir)) {
      foundation::append_service_log("install: kept {}, which holds a data folder of another", **found);
      continue;
    }
    if (const auto removed = win::remove_at(**found); !removed) {
      foundation::append_service_log("install: set-aside folder retained: {}", removed.error());
      kept.push_back(one);
    }
  }
  record_retired_folders(kept).ignore();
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
  remove_retired_folders(folder, TRY(identities_of(claimed)));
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
