// The tunnel's records as mere files: the install modes look for them and delete them, whichever release wrote them.
#pragma once

#include "service/foundation/folders.hpp"
#include "service/foundation/paths.hpp"
#include "service/tun/record_files.hpp"

namespace setup {

using tun::RecordFile;

inline Result<win::Path> record_path(RecordFile file) {
  return foundation::service_data_file(record_file_name(file));
}

inline Result<bool> record_exists(RecordFile file) {
  return foundation::path_exists(TRY(record_path(file)));
}

}  // namespace setup
