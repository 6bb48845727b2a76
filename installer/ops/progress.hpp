// How a procedure tells where it stands.
#pragma once

#include <functional>
#include <string>

namespace ops {

struct Step {
  int percent;
  std::string title;
  std::string detail;
};

// Called on the procedure's own thread.
using ProgressReporter = std::function<void(Step)>;

}  // namespace ops
