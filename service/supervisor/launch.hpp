// Starts the PowerShell supervisor of a run and accepts its handshake. The supervisor then has its stage and waits for
// the commit token; it outlives the request, and the service keeps no handle to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/supervisor/run_identity.hpp"
#include "service/supervisor/staging.hpp"

namespace supervisor {

struct LaunchTokens {
  std::string launch;    // comes back in the handshake and the readiness record, which proves whose they are
  std::string commit;    // lets the supervisor start the core
  std::string finalize;  // tells it that the run is recorded: from then on the stage outlives it
};

struct SupervisorLaunch {
  RuntimeProbe probe;  // has no core
  Stage stage;
  Path staged_core;
  Path staged_config;
  Path bootstrap_error;  // where the scripts leave the message of the failure that ends them
  LaunchTokens tokens;
};

// It uses the staged start up: the ingress folder is gone when it returns. A failure leaves no process and no stage.
Result<SupervisorLaunch> launch_tun_supervisor(std::string_view owner_sid, StagedStart staged,
                                               std::string_view core_pin, std::optional<std::string_view> wintun_pin,
                                               base::Clock& clock = win::system_clock());

}  // namespace supervisor
