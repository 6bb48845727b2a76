// The two records that a supervisor publishes in its stage, and the wait for one.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/describe.hpp"
#include "service/supervisor/stage.hpp"

namespace supervisor {

struct WindowsHandshake {
  std::string token;
  std::uint32_t supervisor_pid = 0;
  std::uint64_t supervisor_started_at = 0;
  std::string supervisor_name;
  std::string supervisor_path;
  std::string owner_sid;
  std::string cleanup_path;
  std::string liveness_path;
  std::string secure_log;
};
constexpr auto describe(json::Tag<WindowsHandshake>) {
  using T = WindowsHandshake;
  using json::field;
  return json::record("WindowsHandshake", field("token", &T::token), field("supervisor_pid", &T::supervisor_pid),
                      field("supervisor_started_at", &T::supervisor_started_at),
                      field("supervisor_name", &T::supervisor_name), field("supervisor_path", &T::supervisor_path),
                      field("owner_sid", &T::owner_sid), field("cleanup_path", &T::cleanup_path),
                      field("liveness_path", &T::liveness_path), field("secure_log", &T::secure_log))
      .skip_unknown_keys();
}

struct WindowsReadiness {
  std::string token;
  std::uint32_t core_pid = 0;
  std::uint64_t core_started_at = 0;
  std::string core_name;
};
constexpr auto describe(json::Tag<WindowsReadiness>) {
  using T = WindowsReadiness;
  using json::field;
  return json::record("WindowsReadiness", field("token", &T::token), field("core_pid", &T::core_pid),
                      field("core_started_at", &T::core_started_at), field("core_name", &T::core_name))
      .skip_unknown_keys();
}

// Each wait ends early when the supervisor is gone. One that runs out fails with the code WAIT_TIMEOUT.
Result<WindowsHandshake> await_supervisor_handshake(const Stage& stage, HANDLE supervisor, base::Clock& clock);
Result<WindowsReadiness> await_readiness_record(const Stage& stage, base::Clock& clock);

}  // namespace supervisor
