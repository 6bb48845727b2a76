#include "service/setup/folder_holders.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/win/held_folder.hpp"

namespace setup {
namespace {

using Entries = std::vector<win::EntryBelow>;

// A folder being walked, and how far.
struct Level {
  win::HeldFolder folder;
  Entries entries;
  std::size_t next = 0;
};

Level level_of(win::HeldFolder folder) {
  Entries entries = folder.entries().value_or(Entries{});
  return {std::move(folder), std::move(entries)};
}

// Every file and folder below, however many and however deep: the folder may be a user's, who could otherwise hide the
// one that is held behind enough others, and a folder that a process works in holds the rename back as a file does. The
// depth is the user's to choose too, so the walk keeps its own stack, and holds only the folders on the way down.
std::vector<win::Path> entries_below(win::HeldFolder top) {
  std::vector<win::Path> files;
  std::vector<Level> levels;
  levels.push_back(level_of(std::move(top)));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    const win::EntryBelow& entry = level.entries[level.next++];
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    files.push_back((level.folder.final_path() / entry.name).without_verbatim_prefix());
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (auto below = level.folder.folder(entry.name.text(), false)) levels.push_back(level_of(*std::move(below)));
  }
  return files;
}

Result<std::vector<win::FileHolder>> holders_of(const win::Path& folder) {
  auto opened = win::HeldFolder::open(folder);
  // Held so that it cannot even be listed: only who holds the folder itself can be asked.
  if (!opened && opened.error().code == ERROR_SHARING_VIOLATION) {
    const win::Path itself[] = {folder};
    return win::processes_holding(itself);
  }
  win::HeldFolder held = TRY(std::move(opened));
  std::vector<win::Path> files{held.final_path().without_verbatim_prefix()};
  std::ranges::move(entries_below(std::move(held)), std::back_inserter(files));
  return win::processes_holding(files);
}

}  // namespace

std::string describe_holders(std::span<const win::FileHolder> holders, std::string_view why) {
  if (holders.empty()) {
    return why.empty() ? "; кто держит его или его файлы открытыми, узнать не удалось"
                       : fmt::format("; кто держит его или его файлы открытыми, узнать не удалось: {}", why);
  }
  std::string text;
  for (const win::FileHolder& holder : holders) {
    text +=
        fmt::format("{}{} (PID {})", text.empty() ? "; файлы в нём держат открытыми: " : ", ", holder.name, holder.pid);
  }
  return text;
}

Error with_holders(Error failure, const win::Path& folder) {
  const auto holders = holders_of(folder);
  failure.message += holders ? describe_holders(*holders) : describe_holders({}, holders.error().message);
  return failure;
}

}  // namespace setup
