// The application's data as Russian text for people. The text follows from the shape of the data, not from the command.
#pragma once

#include <string>

#include "common/json/value.hpp"

namespace commands {

// Neither ends with a line end.
std::string render_result_text(const json::Value& data);
std::string render_speedtest_progress(const json::Value& data);

std::string format_bitrate(double bits_per_second);
std::string format_decimal_comma(double milliseconds);

}  // namespace commands
