#include "service/lanes/slot.hpp"

#include "tests/support/lane_client.hpp"
#include "tests/support/manual_clock.hpp"

namespace lanes {
namespace {

struct Lane {
  using Access = Slot<LaneOwner>::Access;

  void hold_for(const LaneOwner& owner) {
    auto held = slot.lock();
    MUST(held.watch(held.store(owner), win::forever, [](Access& held) {
      if (!client::owner_alive(*held)) held.clear();
    }));
  }

  std::atomic<bool> active;
  std::atomic<int> looks;
  ManualClock clock;
  Slot<LaneOwner> slot{active, "watcher", clock};
};

TEST_CASE("a lane is its owner's account's until the owner exits") {
  const LaneClient first;
  const LaneClient second;
  const LaneClient stranger(LaneClient::other_account);
  const LaneOwner owner = client::capture_lane_owner(first);
  CHECK(claim_lane(owner, first, "busy") == Claim::own);
  CHECK(claim_lane(owner, second, "busy") == Claim::takeover);
  CHECK(error_of(claim_lane(owner, stranger, "busy")) == "busy");
  first.end();
  CHECK(claim_lane(owner, stranger, "busy") == Claim::takeover);
}

TEST_CASE_FIXTURE(Lane, "the owner's exit is noticed without any time passing") {
  const LaneClient owner;
  hold_for(client::capture_lane_owner(owner));
  CHECK(active);
  owner.end();
  CHECK(eventually([&] { return !active; }));
}

TEST_CASE_FIXTURE(Lane, "an owner without a handle is polled") {
  const LaneClient owner;
  hold_for({.pid = owner.pid, .created_at = owner.created_at});
  CHECK(clock.advance_to_next_wake() == 2s);
  clock.next_wake();
  CHECK(active);
  owner.end();
  clock.advance_to_next_wake();
  CHECK(eventually([&] { return !active; }));
}

TEST_CASE_FIXTURE(Lane, "a watch that was succeeded never looks again, and the period outlasts the owner") {
  const LaneClient first;
  const LaneClient second;
  {
    auto held = slot.lock();
    MUST(held.watch(held.store(client::capture_lane_owner(first)), win::forever, [](Access& held) { held.clear(); }));
    first.end();  // the first watcher now queues up for the lock
    MUST(held.watch(client::capture_lane_owner(second), 5s, [&](Access&) { ++looks; }));
  }
  CHECK(clock.advance_to_next_wake() == 5s);
  clock.next_wake();
  second.end();
  CHECK(eventually([&] { return looks == 2; }));
  CHECK(clock.advance_to_next_wake() == 5s);
  clock.next_wake();
  CHECK(looks == 3);
  CHECK(active);
}

}  // namespace
}  // namespace lanes
