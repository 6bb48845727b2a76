// The standard streams: text is right on a console of any code page, and plain UTF-8 in a pipe or a file.
#pragma once

#include <windows.h>

#include <string_view>

#include "common/base/result.hpp"

namespace win {

enum class Stream : DWORD { input = STD_INPUT_HANDLE, output = STD_OUTPUT_HANDLE, error = STD_ERROR_HANDLE };

HANDLE stream_handle(Stream stream);
bool is_console(Stream stream);
Result<> write_text(Stream stream, std::string_view text);
// One line on standard error. A failure is lost, for there is nowhere left to tell of it.
void write_notice(std::string_view line);

// For a program without a console of its own. A stream that its starter has redirected stays as it is.
void attach_to_parent_console();
// One line to whoever started such a program.
void report_to_parent_console(std::string_view line, Stream stream = Stream::error);

}  // namespace win
