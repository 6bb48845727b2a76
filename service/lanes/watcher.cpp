#include "service/lanes/watcher.hpp"

#include "common/win/thread.hpp"

namespace lanes {
namespace {

constexpr base::Duration owner_poll_period = 2s;

// Waits for a callback that is under way.
void unregister_wait(HANDLE wait) {
  UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
}

using RegisteredWait = win::Owner<HANDLE, unregister_wait>;

void CALLBACK raise_alarm(void* alarm, BOOLEAN /*timed_out*/) {
  static_cast<std::stop_source*>(alarm)->request_stop();
}

// Empty when the owner cannot be waited for.
RegisteredWait raise_on_exit(const client::LaneOwner& owner, std::stop_source& alarm) {
  HANDLE wait = nullptr;
  const bool registered = owner.handle && RegisterWaitForSingleObject(&wait, owner.handle->get(), raise_alarm, &alarm,
                                                                      INFINITE, WT_EXECUTEONLYONCE);
  return RegisteredWait(registered ? wait : nullptr);
}

void follow(const client::LaneOwner& owner, base::Duration period, const Watcher::Look& look, base::Clock& clock,
            const std::stop_token& cancelled) {
  std::stop_source alarm;
  const std::stop_callback on_cancel(cancelled, [&] { alarm.request_stop(); });
  const RegisteredWait on_exit = raise_on_exit(owner, alarm);
  if (!on_exit && period == win::forever) period = owner_poll_period;

  while (clock.sleep(period, alarm.get_token())) look(cancelled);

  // A lane that could not be undone at the owner's exit goes on being looked after.
  while (!cancelled.stop_requested()) {
    look(cancelled);
    clock.sleep(period, cancelled);
  }
}

}  // namespace

Result<> Watcher::start(const client::LaneOwner& owner, base::Duration period, Look look) {
  std::list<Watch> next(1);
  const auto body = [=, &clock = clock_, &ended = next.back().ended](const std::stop_token& cancelled) {
    follow(owner, period, look, clock, cancelled);
    ended = true;
  };
  next.back().thread = TRY(win::start_thread(thread_name_, body));
  cancel();
  watches_.remove_if([](const Watch& watch) { return watch.ended.load(); });
  watches_.splice(watches_.end(), next);
  return {};
}

void Watcher::cancel() {
  if (!watches_.empty()) watches_.back().thread.request_stop();
}

}  // namespace lanes
