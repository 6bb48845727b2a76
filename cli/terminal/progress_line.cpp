#include "cli/terminal/progress_line.hpp"

#include "common/win/console.hpp"

namespace terminal {
namespace {

HANDLE error_stream() {
  return win::stream_handle(win::Stream::error);
}

// A console prints control sequences as they are until it is told to obey them. Gives the mode that it had before.
std::optional<DWORD> enable_control_sequences(HANDLE console) {
  constexpr DWORD obeying = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode) || !SetConsoleMode(console, mode | obeying)) return std::nullopt;
  return mode;
}

// The terminals of the POSIX layers are no consoles but pipes, named like "\msys-<key>-pty0-to-master".
bool is_pseudo_terminal(HANDLE stream) {
  alignas(FILE_NAME_INFO) char storage[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t)];
  if (GetFileType(stream) != FILE_TYPE_PIPE) return false;
  if (!GetFileInformationByHandleEx(stream, FileNameInfo, storage, sizeof storage)) return false;
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(storage);
  const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  return (name.starts_with(LR"(\msys-)") || name.starts_with(LR"(\cygwin-)")) && name.contains(L"-pty");
}

}  // namespace

ProgressLine::ProgressLine(bool wanted)
    : mode_to_restore_(wanted ? enable_control_sequences(error_stream()) : std::nullopt),
      visible_(wanted && (mode_to_restore_ || is_pseudo_terminal(error_stream()))) {}

ProgressLine::~ProgressLine() {
  if (mode_to_restore_) SetConsoleMode(error_stream(), *mode_to_restore_);
}

void ProgressLine::show(std::string_view text) const {
  if (visible_) win::write_text(win::Stream::error, text).ignore();
}

}  // namespace terminal
