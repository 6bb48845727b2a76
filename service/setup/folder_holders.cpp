#include "service/setup/folder_holders.hpp"

#include <vector>

#include "common/win/held_folder.hpp"

namespace setup {
namespace {

void collect_files(const win::HeldFolder& folder, std::vector<win::Path>& files) {
  for (const win::HeldFolder::Entry& entry : folder.entries().value_or(std::vector<win::HeldFolder::Entry>{})) {
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      files.push_back((folder.final_path() / entry.name).without_verbatim_prefix());
    } else if (const auto below = folder.folder(entry.name, false)) {
      collect_files(*below, files);
    }
  }
}

Result<std::vector<win::FileHolder>> holders_of(const win::Path& folder) {
  const win::HeldFolder held = TRY(win::HeldFolder::open(folder));
  std::vector<win::Path> files{held.final_path().without_verbatim_prefix()};
  collect_files(held, files);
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
