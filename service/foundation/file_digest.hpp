// SHA-256 of the executables that the service trusts, and words for when an antivirus or a policy blocks reading one.
#pragma once

#include <windows.h>

#include <string>

#include "common/win/path.hpp"

namespace foundation {

using win::Path;

Result<std::string> sha256_file_hex(const Path& path);
// Of what is left to read of an open file; `path` only names it in messages.
Result<std::string> sha256_open_file_hex(HANDLE file, const Path& path);

// The system errors with which an antivirus, or an application control policy, keeps a file from us.
bool is_virus_block(const Error& error);
bool is_policy_block(const Error& error);
bool is_security_block(const Error& error);  // either

// "чтение <path>: <error>", with advice where the error is typical of such a block. The code stays.
Error blocked_file_message(const Path& path, const Error& error);

}  // namespace foundation
