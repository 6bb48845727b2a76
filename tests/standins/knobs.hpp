// The state of a stand-in, kept as one small text file for each value in the folder of the controls. So it outlives the
// program that changed it, and a test can set it and read it from outside.
#pragma once

#include "common/base/text.hpp"
#include "tests/standins/controls.hpp"

namespace knobs {

inline win::Path path(std::string_view name) {
  return standin::control_dir() / base::replace_all(name, "/", "\\");
}

inline std::optional<std::string> text(std::string_view name) {
  return win::read_file(path(name)).ok();
}

inline std::optional<DWORD> number(std::string_view name) {
  return base::parse_integer<DWORD>(text(name).value_or(""));
}

// A reader sees the old value or the new one.
inline void set(std::string_view name, const auto& value) {
  const win::Path draft = path(name) + ".new";
  win::create_directories(draft.parent()).value();
  win::write_all(win::create_new_file(draft).value().get(), fmt::format("{}", value)).value();
  while (!win::move_file(draft, path(name))) Sleep(1);
}

inline void unset(std::string_view name) {
  win::delete_file(path(name)).ignore();
}

// The code that "fail/<function>" tells a function to answer with, or zero.
inline DWORD fault(std::string_view function) {
  return number(fmt::format("fail/{}", function)).value_or(0);
}

}  // namespace knobs
