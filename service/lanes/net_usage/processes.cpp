/*
 * Asks Windows who a process is, which services run in which process, and what time it is on the
 * scale of creation times. A single stateless object does this for the whole program. Failures
 * shrink the answer instead of raising an error: a process may yield nothing, and a service
 * listing may be partial or empty.
 */
#include "service/lanes/net_usage/processes.hpp"

#include <span>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/clock.hpp"
#include "common/win/process.hpp"
#include "common/win/service.hpp"
#include "service/foundation/process_identity.hpp"

namespace net_usage {
namespace {

// Bounds paging and growing together, so the loop ends even if the list keeps changing.
constexpr int max_listing_calls = 16;
constexpr DWORD first_listing_size = 65'536;
constexpr DWORD max_listing_size = 4'194'304;

// Room for so many bytes: the entries come first, and their names after them.
std::vector<ENUM_SERVICE_STATUS_PROCESSW> listing_buffer(DWORD size) {
  // Elements of the entry type give the alignment that plain bytes would not. The extra one rounds
  // up: on 64-bit Windows an entry has 56 bytes, so 65,536 becomes 1,171 entries or 65,576 bytes.
  return std::vector<ENUM_SERVICE_STATUS_PROCESSW>(size / sizeof(ENUM_SERVICE_STATUS_PROCESSW) + 1);
}

std::vector<HostedService> list_active_services(SC_HANDLE manager) {
  std::vector<HostedService> services;
  DWORD size = first_listing_size;
  DWORD resume = 0;
  for (int call = 0; call < max_listing_calls; ++call) {
    auto buffer = listing_buffer(size);
    DWORD needed = 0;
    DWORD count = 0;
    const bool complete =
        EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE,
                              reinterpret_cast<BYTE*>(buffer.data()), size, &needed, &count, &resume, nullptr);
    // Any other error ends the listing but keeps what earlier calls delivered.
    if (!complete && GetLastError() != ERROR_MORE_DATA) break;
    for (const auto& entry : std::span(buffer).first(count)) {
      services.push_back(
          {entry.ServiceStatusProcess.dwProcessId, base::to_ascii_lower(base::to_utf8(entry.lpServiceName))});
    }
    if (complete) break;
    // Some entries fitted, and `resume` remembers the place, so the same size serves for the next
    // page.
    if (count != 0) continue;
    // Not even one entry fitted. Growing helps only if more room is asked for than was given, and
    // within the limit.
    if (needed <= size || needed > max_listing_size) break;
    size = (needed + 7) / 8 * 8;
  }
  return services;
}

class SystemProcesses final : public Processes {
 public:
  std::optional<NetUsageProcess> resolve(std::uint32_t pid) const override {
    if (pid == system_pid) return NetUsageProcess{.image = "System"};
    const auto process = win::open_process(pid);
    // The open handle also keeps Windows from reusing the ID, so the session, which is asked by
    // ID, belongs to the same process as the rest.
    if (!process) return std::nullopt;
    const auto created = win::process_creation_time(process->get());
    const auto session = session_of_process(pid);
    win::Path path = win::query_image_path(process->get()).value_or(win::Path());
    const std::string image = path.name();
    // The SID is not among the requirements: a process whose token cannot be read is still
    // returned, without one.
    if (!created || !session || image.empty()) return std::nullopt;
    return NetUsageProcess{image, *created, *session, foundation::token_user_sid(process->get()).ok(), std::move(path)};
  }

  std::vector<HostedService> active_services() const override {
    const win::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    return manager ? list_active_services(manager.get()) : std::vector<HostedService>();
  }

  std::uint64_t system_time() const override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return win::to_u64(now);
  }
};

}  // namespace

const Processes& system_processes() {
  static const SystemProcesses processes;
  return processes;
}

std::optional<std::uint32_t> session_of_process(std::uint32_t pid) {
  // Zero is a real session, so failure is told by an empty optional and not by this value.
  DWORD session = 0;
  return ProcessIdToSessionId(pid, &session) ? std::optional<std::uint32_t>(session) : std::nullopt;
}

}  // namespace net_usage
