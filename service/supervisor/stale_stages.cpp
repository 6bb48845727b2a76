#include "service/supervisor/stale_stages.hpp"

#include "common/win/file.hpp"
#include "common/win/tree_below.hpp"
#include "service/supervisor/stage_removal.hpp"

namespace supervisor {
namespace {

// None where `parent` is itself no plain folder.
std::vector<Path> plain_folders_in(const Path& parent, std::string_view name_prefix) {
  std::vector<Path> folders;
  const auto own = win::link_metadata(parent);
  if (!own || !own->is_plain_directory()) return folders;
  for (const win::DirectoryEntry& entry : win::list_directory(parent).value_or(std::vector<win::DirectoryEntry>())) {
    if (entry.metadata.is_plain_directory() && entry.path.name().starts_with(name_prefix)) {
      folders.push_back(entry.path);
    }
  }
  return folders;
}

bool is_given_up(const Stage& stage) {
  return read_cleanup_error(stage.cleanup_error()).value_or("").starts_with("retained after stop:") &&
         !liveness_lock_held(stage.liveness()).value_or(false);
}

}  // namespace

void sweep_stale_stages() {
  const auto root = runtime_root();
  if (!root) return;
  for (const Path& ingress : plain_folders_in(*root, ingress_prefix)) win::remove_at(ingress).ignore();
  for (const Path& owner_root : plain_folders_in(*root, "S-1-")) {
    for (const Path& folder : plain_folders_in(owner_root, "run-")) {
      if (is_given_up(Stage{folder})) remove_stage(Stage{folder}, owner_root.name()).ignore();
    }
  }
}

}  // namespace supervisor
