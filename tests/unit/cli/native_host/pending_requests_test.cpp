#include "cli/native_host/pending_requests.hpp"

#include "tests/support/check.hpp"

TEST_CASE("the end of a cancelled request leaves a later one with the same ID alone") {
  native_host::PendingRequests pending;
  auto first = pending.register_request(7);
  CHECK(pending.cancel(7));
  const auto second = pending.register_request(7);
  first.reset();
  CHECK(!second.value().cancel_signal().is_set());
  CHECK(pending.cancel(7));
  CHECK(second->cancel_signal().is_set());
}
