// The only way in which the service changes QoS policies: a fixed PowerShell script that takes its data, one item a
// line, from the variable QUENDERWICK_QOS_POLICIES. No request ever becomes a script's text.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.hpp"
#include "common/base/result.hpp"

namespace qos {

// The mark for traffic that routers should forward first.
inline constexpr std::uint8_t expedited_dscp = 46;

enum class ScriptKind { creating, removing };

struct PowerShellJobOutput {
  std::string output;
  std::string errors;  // one line, for the log
  std::int32_t exit_code = 0;

  bool success() const { return exit_code == 0; }
  // What follows the word and a tab, on each line of the output that begins so.
  std::vector<std::string> reported(std::string_view word) const;
};

// What PowerShell is given for a script: first a line that makes its output UTF-8.
std::string command_text(std::string_view script);

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;

  // Blocks until the script has ended. A script that ends with a failure is no error of this call.
  virtual Result<PowerShellJobOutput> run_powershell_job(std::string_view script, const std::vector<std::string>& lines,
                                                         ScriptKind kind) = 0;

  // For the service's stop: ends the scripts that may create policies and refuses more of them.
  void stop_creating() { creation_.request_stop(); }
  // For the end of the process: ends every script, so that no thread is kept waiting for one.
  void abandon() { everything_.request_stop(); }

 protected:
  std::stop_source creation_;
  std::stop_source everything_;
};

class PowerShellRunner final : public ScriptRunner {
 public:
  explicit PowerShellRunner(base::Duration limit = 90s) : limit_(limit) {}

  Result<PowerShellJobOutput> run_powershell_job(std::string_view script, const std::vector<std::string>& lines,
                                                 ScriptKind kind) override;

 private:
  base::Duration limit_;
};

}  // namespace qos
