// At a service stop nobody is left to repeat a step of the settlement that failed, so the stop repeats it itself, for a
// while. Each step that deletes or probes filters, reads, writes or removes a record, stops a run or asks whether a
// process lives is one call that can be made again as it stands: it starts from what the engine and the disk hold. A
// stopped filtering engine is not waited on: it has its own answer, at a stop as at any other time.
#pragma once

#include <functional>
#include <memory>

#include "service/tun/world.hpp"

namespace tun {

// How long after the stop's first failure it still tries again. A stop that nobody starts again may leave a block that
// nobody lifts, so it holds out for longer than a scanner holds a file at boot; an install or uninstall that waits for
// it goes on waiting while each new try raises the checkpoint. At shutdown Windows gives a service 10 s after
// preshutdown, and the steps themselves take some of that. Either way, what is still undone then stays on record for
// the next start, as after a crash.
inline constexpr base::Duration stop_retry_limit = 15s;
inline constexpr base::Duration shutdown_retry_limit = 8s;

// A world in which each such call that fails is made again, after a pause that grows, until `limit` has passed.
class StopRetries {
 public:
  // `retrying` is told before each new attempt.
  StopRetries(const World& world, base::Duration limit, std::function<void()> retrying);
  StopRetries(const StopRetries&) = delete;
  ~StopRetries();

  const World& world() const { return world_; }

 private:
  struct Parts;

  std::unique_ptr<Parts> parts_;
  World world_;
};

}  // namespace tun
