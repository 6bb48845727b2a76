// Windows reuses process IDs, so the service knows a process only by its ID together with its creation time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace foundation {

using win::Path;

struct ProcessIdentity {
  std::string image_path;  // in lower case
  std::uint64_t creation_time;

  bool operator==(const ProcessIdentity&) const = default;
};

// Nothing when the process has exited for certain; a process that cannot be read is an error. `expected_path`, the
// image that was recorded for it, tells a reused ID from the recorded process when access is denied.
Result<std::optional<ProcessIdentity>> probe_process(std::uint32_t pid, const std::optional<Path>& expected_path = {});

// Whether the ID has passed to another process for certain. After a reboot that may be one of the kernel's own, which
// have no image: the probe fails for them, and a dead owner's barrier would stand for as long as they run.
bool started_at_another_time(std::uint32_t pid, std::uint64_t created_at);

// Whether the process that was created then still runs.
Result<bool> process_lives(std::uint32_t pid, std::uint64_t created_at);

struct ClientProcess {
  win::Handle handle;  // for limited queries
  Path image_path;     // canonical
};

Result<ClientProcess> open_client_process(std::uint32_t pid, std::string_view label);
Result<std::string> token_user_sid(HANDLE process);
Result<bool> is_process_elevated();

// Ends every other process whose image lies below the folder, as far as it can.
void terminate_processes_under(const Path& folder);

}  // namespace foundation
