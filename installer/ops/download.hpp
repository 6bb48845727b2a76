// Fetches one file over HTTPS, through the system's proxy.
#pragma once

#include <string>

#include "common/base/result.hpp"

namespace ops {

// Follows redirects. The body is not empty, has at most 64 MiB and has arrived within 90 seconds.
Result<std::string> download(const wchar_t* host, const wchar_t* path);

}  // namespace ops
