// How a test steers the stand-ins and learns what they did: through files in one folder, which outlive the program that
// wrote them. "tests/support/standins.py" is the other side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/text.hpp"
#include "common/json/value.hpp"
#include "common/win/file.hpp"
#include "common/win/tree_below.hpp"

namespace standin {

inline win::Path control_dir() {
  return win::Path(R"(C:\standins)");
}

inline Result<> put_file(const win::Path& path, std::string_view bytes) {
  const win::Handle file = TRY(win::open_file(path, {.access = GENERIC_WRITE, .disposition = CREATE_ALWAYS}));
  return win::write_all(file.get(), bytes);
}

// A reader sees the old content or the new.
inline void replace_file(const win::Path& path, std::string_view bytes) {
  win::create_directories(path.parent()).value();
  put_file(path + ".new", bytes).value();
  while (!win::move_file(path + ".new", path)) Sleep(1);
}

// Every stand-in is as on a new machine.
inline void reset_controls() {
  win::remove_at(control_dir()).ignore();
}

}  // namespace standin

// The stand-ins' state, one small text file for each value.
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

inline void set(std::string_view name, const auto& value) {
  standin::replace_file(path(name), fmt::format("{}", value));
}

inline void unset(std::string_view name) {
  win::delete_file(path(name)).ignore();
}

}  // namespace knobs

namespace standin {

// The way in which `who` is to misbehave, which for a function of Windows is the code to answer with; empty for none.
inline std::string fault(std::string_view who) {
  return knobs::text(fmt::format("fail/{}", who)).value_or("");
}

inline DWORD fault_code(std::string_view function) {
  return base::parse_integer<DWORD>(fault(function)).value_or(ERROR_SUCCESS);
}

inline void set_fault(std::string_view who, const auto& what) {
  knobs::set(fmt::format("fail/{}", who), what);
}

// Stands still for as long as that is the fault.
inline void hang_on(std::string_view who, std::string_view what) {
  while (fault(who) == what) Sleep(20);
}

inline win::Path calls_file(std::string_view who) {
  return control_dir() / who + ".calls";
}

inline void record_call(std::string_view who, const json::Object& call) {
  win::create_directories(control_dir()).ignore();
  const auto file = win::open_file(calls_file(who), {.access = FILE_APPEND_DATA, .disposition = OPEN_ALWAYS});
  if (file) win::write_all(file->get(), json::to_text(call) + '\n').ignore();
}

inline std::vector<json::Value> calls(std::string_view who) {
  std::vector<json::Value> all;
  const std::string lines = win::read_file(calls_file(who)).value_or("");
  for (const std::string_view line : base::split(lines, '\n')) {
    if (auto call = json::parse(line)) all.push_back(std::move(*call));
  }
  return all;
}

// Whether a process has the file open and keeps others from writing it.
inline bool is_held(const win::Path& path) {
  const auto file = win::open_file(path, {.access = GENERIC_WRITE});
  return !file && file.error().code == ERROR_SHARING_VIOLATION;
}

// Each file describes one TUN adapter, which exists while its core holds the file.
inline win::Path adapters_dir() {
  return control_dir() / "adapters";
}

// Wine delivers no Ctrl-Break to a hidden console, and under load no fixed time tells a started core from a slow one.
// Events that the supervisor creates take the place of both.
inline std::wstring core_event_name(std::string_view what, const win::Path& stage) {
  return win::Path(fmt::format("standin-core-{}-{}", what, stage.name())).wide();
}

}  // namespace standin
