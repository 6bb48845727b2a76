#include "service/supervisor/stale_stages.hpp"

#include <vector>

#include "common/win/held_folder.hpp"
#include "common/win/tree_below.hpp"
#include "service/supervisor/stage_removal.hpp"

namespace supervisor {
namespace {

// The names of the plain folders in `folder` that begin so; none where it cannot be listed.
std::vector<Path> plain_folders_in(const win::HeldFolder& folder, std::string_view name_prefix) {
  std::vector<Path> names;
  for (const win::EntryBelow& entry : folder.entries().value_or(std::vector<win::EntryBelow>())) {
    if (entry.is_plain_folder() && entry.name.text().starts_with(name_prefix)) names.push_back(entry.name);
  }
  return names;
}

bool is_given_up(const win::HeldFolder& stage) {
  if (!read_cleanup_error(stage).value_or("").starts_with("retained after stop:")) return false;
  const auto held = liveness_lock_held(stage);
  return held ? !*held : !may_still_be_held(held);
}

void sweep_owner_root(const win::HeldFolder& root, const Path& root_path, const Path& owner, base::Clock& clock) {
  const auto owner_root = root.folder(owner.text(), false);
  if (!owner_root) return;
  for (const Path& run : plain_folders_in(*owner_root, "run-")) {
    const Stage stage{root_path / owner / run};
    auto held = hold_stage(root, stage);
    if (!held || !is_given_up(held->folder)) continue;
    remove_stage(stage, std::move(*held), owner.text(), clock, clock.now() + entry_patience).ignore();
  }
}

}  // namespace

void sweep_stale_stages(base::Clock& clock) {
  const auto path = runtime_root();
  if (!path) return;
  const auto root = win::HeldFolder::open(*path);
  if (!root) return;
  for (const Path& ingress : plain_folders_in(*root, ingress_prefix)) win::remove_below(root->get(), ingress).ignore();
  for (const Path& owner : plain_folders_in(*root, "S-1-")) sweep_owner_root(*root, *path, owner, clock);
}

}  // namespace supervisor
