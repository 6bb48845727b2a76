// Real files for unit tests that run under Wine.
#pragma once

#include "common/base/bytes.hpp"
#include "common/win/digest.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/tree_below.hpp"
#include "tests/support/check.hpp"

// A folder of the test's own. Its name is not ASCII, so that every test tries that too.
class Scratch {
 public:
  Scratch() { MUST(win::create_directories(folder)); }
  ~Scratch() { win::remove_at(folder).ignore(); }

  win::Path operator/(std::string_view name) const { return folder / name; }

  const win::Path folder = win::temp_dir() / ("Проба " + base::to_hex(win::random_bytes(4)));
};

// Creates or overwrites a file, with its folders.
inline win::Path put_file(const win::Path& path, std::string_view bytes) {
  MUST(win::create_directories(path.parent()));
  const win::Handle file = MUST(win::open_file(path, {.access = GENERIC_WRITE, .disposition = CREATE_ALWAYS}));
  MUST(win::write_all(file.get(), bytes));
  return path;
}

inline bool exists(const win::Path& path) {
  return win::link_metadata(path).has_value();
}
