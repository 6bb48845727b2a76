#include "cli/transport/wait.hpp"

#include <algorithm>

namespace transport {

Wait Wait::at_most(base::Duration limit) const {
  return {clock, std::min(deadline, clock.now() + limit), cancel};
}

Result<> Wait::check() const {
  if (cancel && win::wait_for(cancel, 0ms)) return fail(win::os_error(ERROR_CANCELLED));
  if (clock.now() >= deadline) return fail(win::os_error(WAIT_TIMEOUT));
  return {};
}

Result<> Wait::pause(base::Duration duration) const {
  const win::Event unset;
  win::wait_for(cancel ? cancel : unset.get(), std::min(duration, patience().limit));
  return check();
}

win::Patience Wait::patience() const {
  return {deadline == never ? win::forever : deadline - clock.now(), cancel};
}

bool is_cancel(const Error& error) {
  return error.code == ERROR_CANCELLED;
}

bool is_timeout(const Error& error) {
  return error.code == WAIT_TIMEOUT;
}

}  // namespace transport
