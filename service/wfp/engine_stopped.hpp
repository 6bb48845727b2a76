// The filtering engine's own service not running: each call of the engine then fails with this one code, and is
// always told in the same sentence. It is no failure that passes by itself: while the service is stopped, every step
// that needs the engine meets it, and has its own answer to it.
#pragma once

#include <windows.h>

#include "common/base/result.hpp"

namespace wfp {

inline Error engine_stopped() {
  return {
      "Служба фильтрации Windows (BFE) не запущена — включите службу «Базовая служба фильтрации» (BFE) и "
      "повторите подключение (0x000006d9)",
      EPT_S_NOT_REGISTERED};
}

inline bool is_engine_stopped(const Error& error) {
  return error.code == EPT_S_NOT_REGISTERED;
}

}  // namespace wfp
