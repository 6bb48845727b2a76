#include "cli/native_host/relay.hpp"

#include "cli/transport/connection.hpp"
#include "cli/transport/launcher.hpp"

namespace native_host {
namespace {

using commands::CommandKind;
using commands::Outcome;
using commands::unavailable;
using transport::PipeConnection;
using transport::Wait;

// Empty when the application is not running and may not be started.
using Reached = std::optional<PipeConnection>;

constexpr auto launch_limit = 90s;
constexpr auto launch_poll = 150ms;
constexpr auto readiness_limit = 95s;
constexpr auto reply_limit = 150s;
constexpr auto speedtest_reply_limit = 180s;

commands::Error not_ready() {
  return commands::timeout("Приложение не успело подготовиться — команда не отправлена");
}

commands::Error speedtest_stopped() {
  return commands::cancelled("Проверка остановлена");
}

// A wait that was cancelled is told as one that ran out, until whoever knows the reason for the cancel says better.
commands::Error explain(const Error& failure, commands::Error otherwise = unavailable()) {
  return transport::is_wait_over(failure) ? not_ready() : std::move(otherwise);
}

Outcome<> await_readiness(PipeConnection connection, const Wait& wait) {
  const auto asked = connection.write_json_line({.cmd = CommandKind::ready}, wait);
  if (!asked) return fail(explain(asked.error()));
  const auto reply = connection.read_response(wait.at_most(readiness_limit));
  if (!reply) return fail(explain(reply.error()));
  if (reply->error) return fail(reply->error->code == "timeout" ? not_ready() : *reply->error);
  if (reply->kind != "result") return fail(unavailable());
  return {};
}

class Relay {
 public:
  Relay(Shared& shared, const RelayTask& task) : shared_(shared), task_(task) {}

  // The data of the result.
  Outcome<json::Value> run() {
    const Wait wait{shared_.clock, task_.deadline, task_.pending ? task_.pending->cancel_signal().get() : nullptr};
    if (task_.turn && !task_.turn->await(wait.patience().limit)) return fail(not_ready());

    Reached connection = TRY(task_.subscription ? reach_ready_app() : connect_or_launch(task_.may_start_app, wait));
    if (!connection) return answer_without_app();

    if (!wait.check()) return fail(not_ready());
    if (!connection->write_json_line(task_.request, wait)) return fail(unavailable());
    return follow_replies(*connection, wait.at_most(is_speedtest() ? speedtest_reply_limit : reply_limit));
  }

 private:
  bool is_speedtest() const { return task_.request.cmd == CommandKind::speedtest; }

  Outcome<Reached> connect_or_launch(bool may_start, const Wait& wait) const {
    auto running = transport::connect_pipe(wait);
    if (running) return std::move(*running);
    if (!transport::is_app_unavailable(running.error())) {
      return fail(explain(running.error(), unavailable("Приложение Quenderwick недоступно")));
    }
    if (!may_start) return std::nullopt;

    TRY(launch_app());
    auto started = transport::await_pipe(wait.at_most(launch_limit), launch_poll);
    if (!started) return fail(explain(started.error()));
    return std::move(*started);
  }

  Outcome<> launch_app() const {
    const std::scoped_lock launching(shared_.launch_in_progress);
    TRY(transport::launch_desktop_app(transport::Launcher::native_host));
    shared_.app_launch_signal.set();
    return {};
  }

  // A connect stays with us until the application can act on it at once: up to then, a disconnect can take it back.
  Outcome<Reached> reach_ready_app() const {
    const DisconnectWatch disconnect(*task_.subscription);
    auto reached = connect_when_ready({shared_.clock, task_.deadline, disconnect.fired().get()});
    if (disconnect.fired().is_set() || task_.subscription->has_fired()) {
      return fail(commands::cancelled("Подключение отменено"));
    }
    return reached;
  }

  Outcome<Reached> connect_when_ready(const Wait& wait) const {
    Reached first = TRY(connect_or_launch(task_.may_start_app, wait));
    if (!first) return first;
    TRY(await_readiness(std::move(*first), wait));
    return connect_or_launch(false, wait);
  }

  Outcome<json::Value> answer_without_app() const {
    if (task_.request.cmd != CommandKind::disconnect) return fail(unavailable());
    return json::Object{{"message", commands::not_connected}};
  }

  Outcome<json::Value> follow_replies(PipeConnection& connection, const Wait& wait) {
    for (;;) {
      const auto reply = connection.read_response(wait);
      if (!reply) return fail(transport::is_timeout(reply.error()) ? reply_timeout() : unavailable());
      if (reply->error) return fail(*reply->error);
      if (reply->kind == "result" || reply->kind == "event") return reply->payload();
      if (reply->kind == "accepted" || reply->kind == "approval") forward_acceptance(reply->kind);
      if (reply->kind == "progress") TRY(forward_progress(reply->payload()));
    }
  }

  void forward_acceptance(std::string_view kind) {
    accepted_ = true;
    if (task_.turn) task_.turn->pass_on();
    shared_.outgoing_queue.put(browser::make_acceptance_reply(task_.id, kind));
  }

  Outcome<> forward_progress(const json::Value& data) const {
    if (shared_.outgoing_queue.is_closed()) return fail(speedtest_stopped());  // nobody is left to see its result
    shared_.outgoing_queue.offer(browser::make_progress_reply(task_.id, data));
    return {};
  }

  commands::Error reply_timeout() const {
    if (is_speedtest()) return commands::speedtest_timeout();
    if (accepted_) return commands::action_timeout();
    return commands::timeout("Приложение не подтвердило выполнение команды — проверьте состояние");
  }

  Shared& shared_;
  const RelayTask& task_;
  bool accepted_ = false;
};

Outcome<json::Value> run_request_task(Shared& shared, const RelayTask& task) {
  auto outcome = Relay(shared, task).run();
  if (task.turn) task.turn->pass_on();
  if (task.pending) {
    task.pending->close();
    if (task.pending->cancel_signal().is_set()) return fail(speedtest_stopped());
  }
  if (outcome && task.stop_sync_failed) {
    return fail(make_error(commands::Exit::unavailable, "stop_sync_failed",
                           "VPN выключен. Не удалось подтвердить отмену ожидающих подключений в других браузерах"));
  }
  return outcome;
}

}  // namespace

void host_request_task(Shared& shared, RelayTask task) {
  auto outcome = run_request_task(shared, task);
  shared.outgoing_queue.put(outcome ? browser::make_result_reply(task.id, std::move(*outcome))
                                    : browser::make_error_reply(task.id, outcome.error()));
}

}  // namespace native_host
