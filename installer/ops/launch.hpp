// Who starts the installed application. Never an elevated copy that a process without administrator rights waits for:
// the application would run elevated, or as the administrator whose name the user typed into the prompt, out of reach
// of the user's own command-line program and browser host. Such a copy leaves the start to the process that waits.
#pragma once

#include <cstdint>
#include <functional>

#include "common/base/result.hpp"

namespace ops {

// Ends an elevated copy whose install went well and whose application is to be started by the process that waits.
inline constexpr std::int32_t exit_start_application = 0x51570051;

using StartApplication = std::function<Result<>()>;

class Launcher {
 public:
  // `for_starter`: this process is the elevated copy, and its starter waits for it.
  explicit Launcher(bool for_starter) : for_starter_(for_starter) {}

  Result<> start(const StartApplication& start);
  // What a run that ended with `code` exits with.
  std::int32_t exit_code(std::int32_t code) const;

 private:
  bool for_starter_;
  bool left_to_starter_ = false;
};

// The starter's side, once the elevated copy has ended with `code`.
Result<std::int32_t> after_elevated_copy(std::int32_t code, const StartApplication& start);

}  // namespace ops
