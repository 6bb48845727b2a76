// The tunnel's record files as mere files: the install modes look for them and delete them, whichever release wrote
// them.
#pragma once

#include "service/foundation/folders.hpp"
#include "service/foundation/paths.hpp"

namespace setup {

enum class RecordFile : std::uint8_t { runtime_marker, start_completion, transition_completion, transition_barrier };

inline std::string_view record_file_name(RecordFile file) {
  constexpr std::string_view names[] = {"runtime.json", "start-completion.json", "transition-completion.json",
                                        "transition-barrier.json"};
  return names[std::to_underlying(file)];
}

inline Result<win::Path> record_path(RecordFile file) {
  return foundation::service_data_file(record_file_name(file));
}

inline Result<bool> record_exists(RecordFile file) {
  return foundation::path_exists(TRY(record_path(file)));
}

inline Result<bool> probe_runtime_marker() {
  return record_exists(RecordFile::runtime_marker);
}

}  // namespace setup
