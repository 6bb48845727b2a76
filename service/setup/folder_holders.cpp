#include "service/setup/folder_holders.hpp"

#include <vector>

#include "common/win/file.hpp"

namespace setup {
namespace {

// Enough for a data folder; past that the first ones found are asked about.
constexpr std::size_t files_asked_about = 512;
constexpr int levels_looked_into = 4;

// Links are not followed: what they lead to does not lie in the folder.
void collect_files(const win::Path& folder, int levels, std::vector<win::Path>& files) {
  for (const win::DirectoryEntry& entry : win::list_directory(folder).value_or(std::vector<win::DirectoryEntry>{})) {
    if (files.size() == files_asked_about) return;
    if (entry.metadata.is_plain_file()) files.push_back(entry.path);
    if (entry.metadata.is_plain_directory() && levels > 1) collect_files(entry.path, levels - 1, files);
  }
}

}  // namespace

std::string describe_holders(std::span<const win::FileHolder> holders) {
  std::string text;
  for (const win::FileHolder& holder : holders) {
    text +=
        fmt::format("{}{} (PID {})", text.empty() ? "; файлы в нём держат открытыми: " : ", ", holder.name, holder.pid);
  }
  return text;
}

Error with_holders(Error failure, const win::Path& folder) {
  std::vector<win::Path> files;
  collect_files(folder, levels_looked_into, files);
  const auto holders = files.empty() ? std::nullopt : win::processes_holding(files).ok();
  if (holders) failure.message += describe_holders(*holders);
  return failure;
}

}  // namespace setup
