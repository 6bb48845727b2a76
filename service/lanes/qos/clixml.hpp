// A PowerShell whose error stream is redirected wraps its own errors in XML, which it calls CLIXML.
#pragma once

#include <string>
#include <string_view>

namespace qos {

// The plain text and the texts of the wrapped errors, as one line with single spaces between its words.
std::string reduce_error_output(std::string_view text);

}  // namespace qos
