// A lane's journal as a file in the service's data folder. What the text means is the lane's own business.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"
#include "service/foundation/unread_record.hpp"

namespace lanes {

// The code of a refusal that is due to the size alone. It is the service's own, and no failed read.
inline constexpr std::uint32_t unsafe_size = foundation::own_code_bit | ERROR_BAD_LENGTH;

struct JournalFile {
  std::string_view name;
  std::string_view label;  // begins the messages of `read`
  std::size_t max_size = 65'536;

  // Nothing when there is no such file. A link, a folder, an empty file and too long a one are refused as unsafe; a
  // failure with the system's code (`foundation::is_failed_read`) is one of the machine's, and tells nothing of the
  // text.
  Result<std::optional<std::string>> read() const;
  // The file is afterwards either as it was or the whole new text.
  Result<> write(std::string_view text) const;
  Result<> remove() const;
  // Renames the file to its name and the suffix. Its failure is the system's bare error.
  Result<> set_aside(std::string_view suffix) const;
};

}  // namespace lanes
