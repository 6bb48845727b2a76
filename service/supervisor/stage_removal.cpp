#include "service/supervisor/stage_removal.hpp"

#include <vector>

#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/held_folder.hpp"
#include "common/win/privilege.hpp"
#include "common/win/security.hpp"
#include "common/win/tree_below.hpp"

namespace supervisor {
namespace {

constexpr std::string_view identity_name = "identity.json";
constexpr std::string_view cleanup_error_name = "cleanup-error.log";

// The core runs as LocalSystem and owns what it makes in its stage, so it can narrow the access list of an entry there,
// even against LocalSystem and the rights of the entry's owner. With the backup and restore privileges, on the thread
// that holds or removes the stage alone, the service opens, lists, clears and deletes every entry whatever its list
// says. A process that lacks them gets as far as the lists let it, and what stays is noted.
constexpr std::initializer_list<const wchar_t*> past_access_lists = {SE_BACKUP_NAME, SE_RESTORE_NAME};

// A scanner or a process that is still ending may hold an entry for a moment. What a link stands for never goes.
bool patiently(base::Clock& clock, const auto& remove) {
  const auto may_pass = [](const Result<>& removed) { return removed.error().code != win::HeldFolder::link_error; };
  return base::retry_for(clock, 3s, 50ms, [&] { return win::unless_missing(remove()); }, may_pass).has_value();
}

bool remove_patiently(HANDLE folder, const Path& name, base::Clock& clock) {
  return patiently(clock, [&] { return win::remove_below(folder, name); });
}

// The stage's hold cannot delete it: a core's current folder shares no deletion, so no hold taken while the core runs
// may ask for it. The stage is opened again at its name in the held owner root, and only the folder that was held,
// emptied, is deleted. Whatever another put at that name meanwhile stays.
Result<> delete_emptied(const win::HeldFolder& owner_root, std::string_view name, const win::FileIdentity& held) {
  const win::Handle folder = TRY(owner_root.itself(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
  if (TRY(win::file_identity(folder.get())) != held) return fail(win::os_error(win::HeldFolder::link_error));
  return win::delete_by_handle(folder.get());
}

Result<win::HeldFolder> hold_again(const win::HeldFolder& owner_root, std::string_view name,
                                   const win::FileIdentity& held) {
  win::HeldFolder folder = TRY(owner_root.folder(name, false));
  if (TRY(win::file_identity(folder.get())) != held) return fail(win::os_error(win::HeldFolder::link_error));
  return folder;
}

// As the supervisor makes it: the run's owner may read it, and nobody else but LocalSystem and the Administrators.
Result<win::Handle> open_cleanup_error(const win::HeldFolder& stage, const Path& path, std::string_view owner_sid) {
  auto existing = stage.file(cleanup_error_name, GENERIC_WRITE, false);
  if (existing || !win::is_not_found(existing.error())) return existing;
  const auto descriptor =
      TRY(win::SecurityDescriptor::from_sddl(fmt::format("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;{})", owner_sid)));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  return win::open_file(path, {.access = GENERIC_WRITE,
                               .share = 0,
                               .disposition = CREATE_NEW,
                               .flags = win::the_entry_itself,
                               .security = &attributes});
}

// The failure that says what stayed, once the stage says so too, for the next start to find.
Result<> note_retained(const win::HeldFolder& stage, const Path& path, std::string_view owner_sid,
                       std::vector<std::string> names) {
  const std::string text = fmt::format("retained after stop: {}", base::join(names, ", "));
  const win::Handle file = TRY(open_cleanup_error(stage, path, owner_sid));
  TRY(win::truncate(file.get()));
  TRY(win::write_all(file.get(), base::first_chars(text, 500)));
  return fail(Error{text, retained_error});
}

// The stage's own entries but the two that a later stop needs, then those two. Gives the names of what stayed.
Result<std::vector<std::string>> remove_entries(const win::HeldFolder& stage, base::Clock& clock) {
  std::vector<std::string> stayed;
  const auto is_kept_for_later = [](const Path& name) {
    return base::equals_ignore_ascii_case(name.text(), identity_name) ||
           base::equals_ignore_ascii_case(name.text(), cleanup_error_name);
  };
  for (const win::EntryBelow& entry : TRY(stage.entries())) {
    if (!is_kept_for_later(entry.name) && !remove_patiently(stage.get(), entry.name, clock)) {
      stayed.push_back(entry.name.text());
    }
  }
  if (!stayed.empty()) return stayed;
  for (const std::string_view name : {identity_name, cleanup_error_name}) {
    if (!remove_patiently(stage.get(), Path(name), clock)) stayed.emplace_back(name);
  }
  return stayed;
}

}  // namespace

Result<HeldStage> hold_stage(const Stage& stage) {
  const win::ScopedPrivilege privileges(past_access_lists);
  win::HeldFolder owner_root = TRY(win::HeldFolder::open(stage.owner_root()));
  win::HeldFolder folder = TRY(owner_root.folder(stage.run_id(), false));
  return HeldStage{std::move(owner_root), std::move(folder)};
}

Result<> remove_stage(const Stage& stage, HeldStage held, std::string_view owner_sid, base::Clock& clock) {
  const win::ScopedPrivilege privileges(past_access_lists);
  const win::FileIdentity identity = TRY(win::file_identity(held.folder.get()));
  {
    const win::HeldFolder folder = std::move(held.folder);
    std::vector<std::string> stayed = TRY(remove_entries(folder, clock));
    if (!stayed.empty()) return note_retained(folder, stage.cleanup_error(), owner_sid, std::move(stayed));
  }
  if (patiently(clock, [&] { return delete_emptied(held.owner_root, stage.run_id(), identity); })) return {};
  // Its note went with the entries, so it is written again.
  const win::HeldFolder folder = TRY(hold_again(held.owner_root, stage.run_id(), identity));
  return note_retained(folder, stage.cleanup_error(), owner_sid, {"stageDir"});
}

Result<> remove_stage(const Stage& stage, std::string_view owner_sid, base::Clock& clock) {
  return remove_stage(stage, TRY(hold_stage(stage)), owner_sid, clock);
}

}  // namespace supervisor
