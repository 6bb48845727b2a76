// How a test steers the stand-ins of PowerShell, the core and the network, and learns what they did: through files in
// one folder. "tests/support/standins.py" is the other side.
#pragma once

#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/win/file.hpp"

namespace standin {

inline win::Path control_dir() {
  return win::Path(R"(C:\standins)");
}

inline Result<> put_file(const win::Path& path, std::string_view bytes) {
  const win::Handle file = TRY(win::open_file(path, {.access = GENERIC_WRITE, .disposition = CREATE_ALWAYS}));
  return win::write_all(file.get(), bytes);
}

inline win::Path fault_file(std::string_view who) {
  return control_dir() / who + ".fault";
}

// The way in which `who` is to misbehave; empty for none.
inline std::string fault(std::string_view who) {
  return win::read_file(fault_file(who)).value_or("");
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
