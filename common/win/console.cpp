#include "common/win/console.hpp"

#include "common/base/unicode.hpp"
#include "common/win/file.hpp"

namespace win {
namespace {

bool is_redirected(HANDLE stream) {
  const DWORD kind = GetFileType(stream);
  return kind == FILE_TYPE_PIPE || kind == FILE_TYPE_DISK;
}

}  // namespace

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

void write_notice(std::string_view line) {
  write_text(Stream::error, fmt::format("{}\n", line)).ignore();
}

void attach_to_parent_console() {
  const HANDLE output = stream_handle(Stream::output);
  const HANDLE error = stream_handle(Stream::error);
  const bool keep_output = is_redirected(output);
  const bool keep_error = is_redirected(error);
  AttachConsole(ATTACH_PARENT_PROCESS);
  if (keep_output) SetStdHandle(STD_OUTPUT_HANDLE, output);
  if (keep_error) SetStdHandle(STD_ERROR_HANDLE, error);
}

void report_to_parent_console(std::string_view line, Stream stream) {
  attach_to_parent_console();
  write_text(stream, fmt::format("{}\n", line)).ignore();
}

}  // namespace win
