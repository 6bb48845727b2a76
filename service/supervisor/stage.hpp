// A stage is the protected folder in which one run lives: "<Program Files>\QuenderwickTunRuntime\<owner SID>\<run ID>".
// The service and the run's supervisor share nothing but the files in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/win/clock.hpp"
#include "common/win/held_folder.hpp"
#include "common/win/path.hpp"

namespace supervisor {

using win::Path;

inline constexpr std::string_view stop_token = "stop-tun-core";
inline constexpr std::string_view ingress_prefix = ".ingress-";
inline constexpr std::size_t max_stage_record_size = 65'536;
inline constexpr std::string_view identity_name = "identity.json";
inline constexpr std::string_view liveness_name = "liveness.lock";
inline constexpr std::string_view cleanup_error_name = "cleanup-error.log";

struct Stage {
  Path folder;

  std::string run_id() const { return folder.name(); }
  Path owner_root() const { return folder.parent(); }
  Path root() const { return owner_root().parent(); }

  Path script() const { return folder / "supervisor.ps1"; }
  Path control() const { return folder / "control.txt"; }       // holds the service's latest token
  Path liveness() const { return folder / liveness_name; }      // open without sharing while the supervisor lives
  Path identity() const { return folder / identity_name; }      // the supervisor's handshake
  Path readiness() const { return folder / "readiness.json"; }  // its confirmation of the started core
  Path core_log() const { return folder / "core.log"; }
  Path cleanup_error() const { return folder / cleanup_error_name; }  // why a stop had to leave the stage
};

Result<Path> runtime_root();

// The stage that `folder` claims to be, rebuilt from trusted parts. The caller has checked the SID's form.
Result<Stage> check_protected_runtime_dir(std::string_view owner_sid, const Path& folder);

// Replaces what the control file holds. It waits up to three seconds for a supervisor that is reading the file.
Result<> write_control_token(const Path& control, std::string_view token, base::Clock& clock = win::system_clock());

// False when nobody holds the lock, or there is none.
Result<bool> liveness_lock_held(const Path& liveness);
// The same of the lock in a stage that the caller holds.
Result<bool> liveness_lock_held(const win::HeldFolder& stage);
// The one rule for every judge of a run's life, start-up's sweep of stages and the tunnel's recovery alike: a probe
// that the machine failed (a lock that could not be tested) says nothing, and the run may still live. A refusal of the
// service's own is no such failure.
bool may_still_be_held(const Result<bool>& probe);

// The first characters of a message that a script has left in a file, as one line, if it says anything.
std::optional<std::string> read_one_line(const Path& path, std::size_t characters);
// The same of the "cleanup-error.log" of a stage that the caller holds, which has to be a small, plain file.
std::optional<std::string> read_cleanup_error(const win::HeldFolder& stage);

}  // namespace supervisor
