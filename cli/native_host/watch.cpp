#include "cli/native_host/watch.hpp"

#include "cli/browser/messages.hpp"
#include "cli/transport/connection.hpp"

namespace native_host {
namespace {

constexpr auto reconnect_pause = 2s;

// The application's status, which is null while it is not running, or why that cannot be known.
using WatchState = commands::Outcome<json::Value>;

WatchState unreadable() {
  return fail(
      make_error(commands::Exit::unavailable, "watch_unavailable", "Не удалось прочитать состояние приложения"));
}

bool is_same(const WatchState& a, const WatchState& b) {
  if (a && b) return *a == *b;
  return !a && !b && a.error().code == b.error().code;
}

class Watch {
 public:
  explicit Watch(Shared& shared) : shared_(shared) {}

  void run() {
    while (forward_watch_state(follow_application())) {
      shared_.app_launch_signal.clear();
      win::wait_for(shared_.app_launch_signal.get(), reconnect_pause);
    }
  }

 private:
  // Forwards the events of one connection, and gives the state that its end leaves.
  WatchState follow_application() {
    const transport::Wait endlessly{shared_.clock};
    auto connection = transport::connect_pipe(endlessly);
    if (!connection) return transport::is_app_unavailable(connection.error()) ? json::Value() : unreadable();
    if (!connection->write_json_line({.cmd = commands::CommandKind::watch}, endlessly)) return unreadable();

    while (const auto reply = connection->read_response(endlessly)) {
      if (reply->error) return fail(*reply->error);
      if (reply->kind == "event" && !forward_watch_state(reply->payload())) break;
    }
    return unreadable();
  }

  // Sends only what is news. False once the browser has stopped listening.
  bool forward_watch_state(WatchState state) {
    if (!last_ || !is_same(*last_, state)) {
      shared_.outgoing_queue.put(state ? browser::make_status_message(*state)
                                       : browser::make_watch_error_message(state.error()));
      last_ = std::move(state);
    }
    return !shared_.outgoing_queue.is_closed();
  }

  Shared& shared_;
  std::optional<WatchState> last_;
};

}  // namespace

void run_watch_task(Shared& shared) {
  Watch(shared).run();
}

}  // namespace native_host
