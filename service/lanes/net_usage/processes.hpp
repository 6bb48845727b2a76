// What the accounting asks Windows about the processes that had traffic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/win/path.hpp"

namespace net_usage {

// The kernel's own traffic, such as that of file sharing.
inline constexpr std::uint32_t system_pid = 4;

struct NetUsageProcess {
  std::string image;          // the file name alone
  std::uint64_t created = 0;  // as a FILETIME
  std::uint32_t session = 0;
  std::optional<std::string> user_sid;
  win::Path path;  // the whole of it; none for "System"
};

struct HostedService {
  std::uint32_t pid;
  std::string name;  // in lower case
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Nothing for a process that is gone or cannot be asked.
  virtual std::optional<NetUsageProcess> resolve(std::uint32_t pid) const = 0;
  // As many as could be listed.
  virtual std::vector<HostedService> active_services() const = 0;
  // On the scale of `created`.
  virtual std::uint64_t system_time() const = 0;
};

const Processes& system_processes();

std::optional<std::uint32_t> session_of_process(std::uint32_t pid);

}  // namespace net_usage
