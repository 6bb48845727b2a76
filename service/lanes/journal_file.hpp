// A lane's journal as a file in the service's data folder. What the text means is the lane's own business.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"

namespace lanes {

struct JournalFile {
  std::string_view name;
  std::string_view label;  // begins the messages of `read`

  // Nothing when there is no such file. A link, a folder, an empty file and one above 64 KiB are refused as unsafe.
  Result<std::optional<std::string>> read() const;
  // The file is afterwards either as it was or the whole new text.
  Result<> write(std::string_view text) const;
  Result<> remove() const;
  // Renames the file to its name and the suffix. Its failure is the system's bare error.
  Result<> set_aside(std::string_view suffix) const;
};

}  // namespace lanes
