// Whether a recorded run can be trusted, and whether it and the client that owns it still live. Nothing here changes
// anything, and none of the probes may be made under the service's state lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/client/client_context.hpp"
#include "service/protocol/run.hpp"
#include "service/supervisor/stage.hpp"

namespace supervisor {

struct RecordedProcess {
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;
  std::string name;
};

// What it takes to find a run again, whether or not it has a core yet.
struct RuntimeProbe {
  RecordedProcess supervisor;
  std::string supervisor_path;
  std::string owner_sid;
  std::string cleanup_path;
  std::string liveness_path;
  std::optional<RecordedProcess> core{};
};

RuntimeProbe runtime_probe_from_run(const protocol::ServiceRun& run);
Result<RuntimeProbe> runtime_probe_from_pending(const protocol::TransitionPendingRun& pending);

Result<> check_pending_run(const protocol::TransitionPendingRun& pending);
// The probe's stage, once its owner, folder and lock are shown to be where they belong.
Result<Stage> resolve_marker_stage(const RuntimeProbe& probe);

// A run is alive exactly while its supervisor holds the stage's lock.
Result<bool> probe_runtime_alive(const RuntimeProbe& probe);
// The same, for a run whose identity is checked first.
Result<bool> check_run_identity(const protocol::ServiceRun& run);

// Whether the process runs, was started at that time and has that path's file name; each only where it is given.
Result<bool> process_matches_path(std::uint32_t pid, std::optional<std::uint64_t> started_at,
                                  const std::optional<Path>& path);
Result<bool> runtime_process_alive(const RecordedProcess& process);

Result<bool> transition_owner_alive(const protocol::TransitionOwner& owner);
bool owner_matches_client(const protocol::TransitionOwner& owner, const client::ClientContext& client);

}  // namespace supervisor
