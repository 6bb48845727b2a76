// One line on standard error that is rewritten in place. Where that is no terminal, nothing is written at all.
#pragma once

#include <windows.h>

#include <optional>
#include <string_view>

namespace terminal {

class ProgressLine {
 public:
  explicit ProgressLine(bool wanted);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  void show(std::string_view text) const;
  void clear() const { show("\r\x1b[K"); }

 private:
  std::optional<DWORD> mode_to_restore_;
  bool visible_;
};

}  // namespace terminal
