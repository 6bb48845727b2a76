// What ends a wait before its operation does: a deadline, or an event that calls it off.
#pragma once

#include "common/base/clock.hpp"
#include "common/win/pipe.hpp"

namespace transport {

inline constexpr base::Instant never = base::Instant::max();

// Whatever takes a `Wait` fails with ERROR_CANCELLED or WAIT_TIMEOUT when the wait is over.
struct Wait {
  const base::Clock& clock;
  base::Instant deadline = never;
  HANDLE cancel = nullptr;

  // The same wait, ending `limit` from now at the latest.
  Wait at_most(base::Duration limit) const;

  // Succeeds while the wait is not over. A cancel counts before the deadline.
  Result<> check() const;
  Result<> pause(base::Duration duration) const;
  win::Patience patience() const;
};

bool is_cancel(const Error& error);
bool is_timeout(const Error& error);

inline bool is_wait_over(const Error& error) {
  return is_cancel(error) || is_timeout(error);
}

}  // namespace transport
