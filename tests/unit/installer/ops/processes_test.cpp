#include "installer/ops/processes.hpp"

#include "tests/support/check.hpp"

TEST_CASE("a child whose end cannot be awaited has no exit code") {
  CHECK(!ops::wait_for_exit(nullptr));
}
