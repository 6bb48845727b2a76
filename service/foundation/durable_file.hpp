// Writing, replacing and removing files so that a record is always either the old one or the whole new one, even across
// a power loss, and so that a scanner's short-lived lock fails no request.
#pragma once

#include <string_view>

#include "common/win/clock.hpp"
#include "common/win/path.hpp"

namespace foundation {

using win::Path;

// Creates a new file, writes it whole and flushes it. It never overwrites.
Result<> write_file_durable(const Path& path, std::string_view bytes);

// These three retry for five seconds. What is already gone counts as removed.
Result<> replace_file_durable(const Path& source, const Path& target, base::Clock& clock = win::system_clock());
Result<> remove_file_durable(const Path& path, base::Clock& clock = win::system_clock());
Result<> remove_dir_with_retry(const Path& folder, std::string_view label, base::Clock& clock = win::system_clock());

// Writes "<path>.tmp" durably and moves it over `path`. A failure leaves no temporary file.
Result<> write_record_durable(const Path& path, std::string_view bytes);

// The gentler replacement of the desktop application's own folder: five attempts, and only while the target is locked.
// Its failure is the system's bare error.
Result<> replace_file_with_retry(const Path& source, const Path& target, base::Clock& clock = win::system_clock());

}  // namespace foundation
