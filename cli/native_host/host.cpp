#include "cli/native_host/host.hpp"

#include <thread>
#include <utility>

#include "cli/commands/catalog.hpp"
#include "cli/native_host/frames.hpp"
#include "cli/native_host/relay.hpp"
#include "cli/native_host/watch.hpp"
#include "common/base/overloaded.hpp"
#include "common/win/clock.hpp"
#include "common/win/console.hpp"

namespace native_host {
namespace {

using browser::MessageId;
using commands::CommandKind;
using commands::Outcome;

constexpr auto request_limit = 150s;
constexpr auto request_limit_with_launch = 240s;

class Dispatcher {
 public:
  explicit Dispatcher(Shared& shared) : shared_(shared) {}

  void dispatch(std::string_view frame) {
    const json::Value message = json::parse(frame).value_or(nullptr);
    const auto id = browser::message_id(message);
    if (!id) return;
    const Outcome<> taken = take_on(*id, message);
    if (!taken) shared_.outgoing_queue.post(browser::make_error_reply(*id, taken.error()));
  }

 private:
  Outcome<> take_on(MessageId id, const json::Value& message) {
    return std::visit(base::Overloaded{[&](browser::Cancel order) { return cancel(id, order.target); },
                                       [&](browser::Run run) { return start_relay(id, std::move(run)); }},
                      TRY(browser::browser_message_to_command(message)));
  }

  Outcome<> cancel(MessageId id, MessageId target) {
    shared_.outgoing_queue.post(browser::make_result_reply(id, json::Object{{"cancelled", pending_.cancel(target)}}));
    return {};
  }

  Outcome<> start_relay(MessageId id, browser::Run run) {
    const CommandKind kind = run.request.cmd;
    const bool may_start = run.launch || may_start_app(run.request);
    RelayTask task{.id = id,
                   .request = std::move(run.request),
                   .may_start_app = may_start,
                   .deadline = shared_.clock.now() + (may_start ? request_limit_with_launch : request_limit)};

    if (kind == CommandKind::connect || kind == CommandKind::reconnect) TRY(subscribe_to_disconnects(task));
    if (kind == CommandKind::disconnect) announce_disconnect(task);
    if (kind == CommandKind::speedtest) TRY(make_cancellable(task));
    if (is_connection_command(kind)) task.turn.emplace(last_turn_);
    std::thread(host_request_task, std::ref(shared_), std::move(task)).detach();
    return {};
  }

  Outcome<> subscribe_to_disconnects(RelayTask& task) const {
    auto baseline = load_browser_stop();
    if (!baseline) return fail(commands::unavailable("Не удалось синхронизировать управление VPN"));
    if (task.request.cmd == CommandKind::connect) task.request.args.browser_stop = baseline->marker;
    task.subscription = {std::move(*baseline), disconnect_signal_.get_token()};
    return {};
  }

  // The signal is renewed, so that it cancels the connects sent before this disconnect and none sent after it.
  void announce_disconnect(RelayTask& task) {
    std::exchange(disconnect_signal_, std::stop_source()).request_stop();
    task.stop_sync_failed = !write_browser_stop(task.id);
  }

  Outcome<> make_cancellable(RelayTask& task) {
    auto guard = pending_.register_request(task.id);
    if (!guard) return fail(make_error(commands::Exit::busy, "busy", "Проверка скорости уже выполняется"));
    task.pending.emplace(std::move(*guard));
    return {};
  }

  Shared& shared_;
  PendingRequests pending_;
  std::stop_source disconnect_signal_;
  ConnectionTurn::Signal last_turn_;
};

}  // namespace

void run_native_host() {
  Shared shared{win::system_clock()};
  shared.outgoing_queue.put(browser::make_hello());
  std::thread(stdout_writer_task, std::ref(shared.outgoing_queue), win::stream_handle(win::Stream::output)).detach();
  std::thread(run_watch_task, std::ref(shared)).detach();

  Dispatcher dispatcher(shared);
  while (const auto frame = read_frame(win::stream_handle(win::Stream::input))) dispatcher.dispatch(*frame);

  // Only a launch is waited for. The other threads run on, so nothing that they use may be destroyed under them, and
  // no code may run at exit that they could be in the middle of: the process ends at once, as a whole.
  const std::scoped_lock no_launch(shared.launch_in_progress);
  TerminateProcess(GetCurrentProcess(), 0);
  std::unreachable();
}

}  // namespace native_host
