// A filled script, as far as the stand-in understands one: the values that it was filled with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/path.hpp"

namespace standin {

// Asking for what the script does not have ends the process with a complaint.
class Script {
 public:
  explicit Script(std::string source);

  const std::string& source() const { return source_; }

  // What the first line "$name = ..." assigns.
  std::string text(std::string_view name) const;
  win::Path path(std::string_view name) const { return win::Path(text(name)); }
  std::uint64_t number(std::string_view name) const;
  bool flag(std::string_view name) const;
  // What the first line "$name = @('...', ...)" assigns.
  std::vector<std::string> texts(std::string_view name) const;

  // The quoted arguments of each call of a function.
  std::vector<std::vector<std::string>> calls(std::string_view function) const;
  // Whether a line of code, and not a comment, names it.
  bool uses(std::string_view command) const;

 private:
  std::string_view after_assignment(std::string_view name) const;

  std::string source_;
};

// Each does what the script of its name does, and gives PowerShell's exit code or the message that the script throws.
Result<int> run_bootstrap(const Script& script);
Result<int> run_stop(const Script& script);
Result<int> run_firewall_sweep(const Script& script);
Result<int> run_qos(const Script& script);
// What PowerShell does of any script in ConstrainedLanguage mode, as AppLocker or WDAC set it: knob "language-mode".
Result<int> run_constrained(const Script& script);

}  // namespace standin
