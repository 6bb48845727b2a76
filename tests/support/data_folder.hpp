// The service's data folder, empty at the start of a test, and the log in it.
#pragma once

#include "common/win/tree_below.hpp"
#include "service/foundation/folders.hpp"
#include "tests/support/scratch.hpp"

struct DataFolder {
  DataFolder() {
    win::remove_at(folder).ignore();
    MUST(win::create_directories(folder));
  }

  bool logged(std::string_view text) const {
    return win::read_file(folder / "service.log").value_or("").contains(text);
  }

  const win::Path folder = foundation::service_data_dir().value();
};
