// Repeating an attempt, with a pause in between, until its outcome is true. Both forms give the last outcome, and give
// up at once on a failure that `may_pass` does not expect to go away by itself.
#pragma once

#include "common/base/clock.hpp"

namespace base {

struct AnyFailure {
  bool operator()(const auto&) const { return true; }
};

template <class Attempt, class MayPass = AnyFailure>
auto retry_for(Clock& clock, Duration limit, Duration pause, Attempt attempt, MayPass may_pass = {}) {
  for (const Instant deadline = clock.now() + limit;; clock.sleep(pause)) {
    auto outcome = attempt();
    if (outcome || !may_pass(outcome) || clock.now() >= deadline) return outcome;
  }
}

template <class Attempt, class MayPass = AnyFailure>
auto retry_times(Clock& clock, int attempts, Duration pause, Attempt attempt, MayPass may_pass = {}) {
  for (;; clock.sleep(pause)) {
    auto outcome = attempt();
    if (outcome || !may_pass(outcome) || --attempts <= 0) return outcome;
  }
}

}  // namespace base
