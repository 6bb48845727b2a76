#include "service/supervisor/stage_removal.hpp"

#include <algorithm>
#include <optional>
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

// The core runs as LocalSystem and owns what it makes in its stage, so it can narrow the access list of an entry there,
// even against LocalSystem and the rights of the entry's owner. With the backup and restore privileges, on the thread
// that holds or removes the stage alone, the service opens, lists, clears and deletes every entry whatever its list
// says. A process that lacks them gets as far as the lists let it, and what stays is noted.
constexpr std::initializer_list<const wchar_t*> past_access_lists = {SE_BACKUP_NAME, SE_RESTORE_NAME};

// A scanner or a process that is still ending may hold an entry for a moment. What a link stands for never goes.
struct Patience {
  base::Clock& clock;
  base::Instant deadline;

  bool removes(const auto& remove) const {
    const auto may_pass = [](const Result<>& removed) { return removed.error().code != win::HeldFolder::link_error; };
    const base::Duration limit = std::min(entry_patience, std::max(deadline - clock.now(), base::Duration::zero()));
    return base::retry_for(clock, limit, 50ms, [&] { return win::unless_missing(remove()); }, may_pass).has_value();
  }
};

// The stage's hold cannot delete it: a core's current folder shares no deletion, so no hold taken while the core runs
// may ask for it. The stage is opened again at its name in the held owner root, and only the folder that was held,
// emptied, is deleted. Whatever another put at that name meanwhile stays.
Result<> delete_emptied(const win::HeldFolder& owner_root, std::string_view name, const win::FileIdentity& held) {
  const win::Handle folder = TRY(owner_root.itself(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
  if (TRY(win::file_identity(folder.get())) != held) return fail(win::os_error(win::HeldFolder::link_error));
  return win::delete_by_handle(folder.get());
}

// Nothing when the folder that was held is no longer at its name.
Result<std::optional<win::HeldFolder>> hold_again(const win::HeldFolder& owner_root, std::string_view name,
                                                  const win::FileIdentity& held) {
  auto folder = TRY(win::if_found(owner_root.folder(name, false)));
  if (!folder || TRY(win::file_identity(folder->get())) != held) return std::nullopt;
  return folder;
}

// As the supervisor makes it: the run's owner may read it, and nobody else but LocalSystem and the Administrators.
Result<win::Handle> open_cleanup_error(const win::HeldFolder& stage, std::string_view owner_sid) {
  const auto descriptor =
      TRY(win::SecurityDescriptor::from_sddl(fmt::format("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;{})", owner_sid)));
  return stage.file(cleanup_error_name, GENERIC_WRITE, true, descriptor.get());
}

// The failure that says what stayed, once the stage says so too, for the next start to find.
Result<> note_retained(const win::HeldFolder& stage, std::string_view owner_sid, std::vector<std::string> names) {
  const std::string text = fmt::format("retained after stop: {}", base::join(names, ", "));
  const win::Handle file = TRY(open_cleanup_error(stage, owner_sid));
  TRY(win::truncate(file.get()));
  TRY(win::write_all(file.get(), base::first_chars(text, 500)));
  return fail(Error{text, retained_error});
}

// The stage's own entries but the two that a later stop needs, in whatever spelling the stage holds them, then those.
// Each goes by the name that the stage lists: where the folder tells letter case apart, no other spelling reaches it.
// Gives the names of what stayed.
Result<std::vector<std::string>> remove_entries(const win::HeldFolder& stage, const Patience& patience) {
  std::vector<Path> identities, notes, stayed;
  const auto remove = [&](const Path& name) {
    if (!patience.removes([&] { return win::remove_below(stage.get(), name); })) stayed.push_back(name);
  };
  for (const win::EntryBelow& entry : TRY(stage.entries())) {
    if (base::equals_ignore_ascii_case(entry.name.text(), identity_name)) {
      identities.push_back(entry.name);
    } else if (base::equals_ignore_ascii_case(entry.name.text(), cleanup_error_name)) {
      notes.push_back(entry.name);
    } else {
      remove(entry.name);
    }
  }
  if (stayed.empty()) std::ranges::for_each(identities, remove);
  if (stayed.empty()) std::ranges::for_each(notes, remove);
  std::vector<std::string> names;
  for (const Path& name : stayed) names.push_back(name.text());
  return names;
}

}  // namespace

Result<HeldStage> hold_stage(const win::HeldFolder& root, const Stage& stage) {
  const win::ScopedPrivilege privileges(past_access_lists);
  win::HeldFolder owner_root = TRY(root.folder(stage.owner_root().name(), false));
  win::HeldFolder folder = TRY(owner_root.folder(stage.run_id(), false));
  return HeldStage{std::move(owner_root), std::move(folder)};
}

Result<HeldStage> hold_stage(const Stage& stage) {
  const win::ScopedPrivilege privileges(past_access_lists);
  return hold_stage(TRY(win::HeldFolder::open(stage.root())), stage);
}

Result<> remove_stage(const Stage& stage, HeldStage held, std::string_view owner_sid, base::Clock& clock,
                      base::Instant deadline) {
  const win::ScopedPrivilege privileges(past_access_lists);
  const Patience patience{clock, deadline};
  const win::FileIdentity identity = TRY(win::file_identity(held.folder.get()));
  {
    const win::HeldFolder folder = std::move(held.folder);
    std::vector<std::string> stayed = TRY(remove_entries(folder, patience));
    if (!stayed.empty()) return note_retained(folder, owner_sid, std::move(stayed));
  }
  if (patience.removes([&] { return delete_emptied(held.owner_root, stage.run_id(), identity); })) return {};
  // Its note went with the entries, so it is written again.
  const auto folder = TRY(hold_again(held.owner_root, stage.run_id(), identity));
  if (!folder) return {};
  return note_retained(*folder, owner_sid, {"stageDir"});
}

Result<> remove_stage(const Stage& stage, std::string_view owner_sid, base::Clock& clock) {
  return remove_stage(stage, TRY(hold_stage(stage)), owner_sid, clock, clock.now() + entry_patience);
}

}  // namespace supervisor
