#include "installer/ops/launch.hpp"

namespace ops {

Result<> Launcher::start(const StartApplication& start) {
  if (!for_starter_) return start();
  left_to_starter_ = true;
  return {};
}

std::int32_t Launcher::exit_code(std::int32_t code) const {
  return code == 0 && left_to_starter_ ? exit_start_application : code;
}

Result<std::int32_t> after_elevated_copy(std::int32_t code, const StartApplication& start) {
  if (code != exit_start_application) return code;
  TRY(start());
  return 0;
}

}  // namespace ops
