#include "common/win/console.hpp"

#include "common/base/unicode.hpp"
#include "common/win/file.hpp"

namespace win {

HANDLE stream_handle(Stream stream) {
  return GetStdHandle(std::to_underlying(stream));
}

bool is_console(Stream stream) {
  DWORD mode;
  return GetConsoleMode(stream_handle(stream), &mode);
}

Result<> write_text(Stream stream, std::string_view text) {
  if (!is_console(stream)) return write_all(stream_handle(stream), text);
  const std::wstring units = base::to_wide(text);
  std::wstring_view rest = units;
  for (DWORD count = 0; !rest.empty(); rest.remove_prefix(count)) {
    TRY(check(WriteConsoleW(stream_handle(stream), rest.data(), rest.size(), &count, nullptr) && count > 0));
  }
  return {};
}

void report_to_parent_console(std::string_view line) {
  // Attaching may replace a stream that the parent has redirected.
  const HANDLE redirected = stream_handle(Stream::error);
  const DWORD kind = GetFileType(redirected);
  AttachConsole(ATTACH_PARENT_PROCESS);
  if (kind == FILE_TYPE_PIPE || kind == FILE_TYPE_DISK) SetStdHandle(STD_ERROR_HANDLE, redirected);
  write_text(Stream::error, fmt::format("{}\n", line)).ignore();
}

}  // namespace win
