#include "cli/terminal/run.hpp"

#include "cli/commands/catalog.hpp"
#include "cli/commands/rendering.hpp"
#include "cli/terminal/ctrl_c.hpp"
#include "cli/terminal/output.hpp"
#include "cli/terminal/progress_line.hpp"
#include "cli/transport/connection.hpp"
#include "cli/transport/launcher.hpp"
#include "common/win/console.hpp"

namespace terminal {
namespace {

using commands::CommandKind;
using commands::Response;
using commands::unavailable;
using transport::PipeConnection;

constexpr auto launch_poll = 100ms;

commands::Error explain(const Error& failure) {
  return transport::is_wait_over(failure) ? commands::action_timeout() : unavailable();
}

class Run {
 public:
  Run(const commands::CliCommand& command, const base::Clock& clock)
      : command_(command), request_(command.request), clock_(clock), deadline_(clock.now() + command.timeout) {}

  Outcome<> perform() {
    auto connection = interruptibly(transport::connect_pipe);
    if (!connection && transport::is_app_unavailable(connection.error())) {
      if (!may_start_app(request_)) return answer_without_app();
      TRY(transport::launch_desktop_app(transport::Launcher::command_line));
      connection = interruptibly([](const auto& wait) { return transport::await_pipe(wait, launch_poll); });
    }
    if (!connection) return fail(explain(connection.error()));

    const auto sent = interruptibly([&](const auto& wait) { return connection->write_json_line(request_, wait); });
    if (!sent) return fail(explain(sent.error()));
    return follow_replies(*connection);
  }

 private:
  bool is_speedtest() const { return request_.cmd == CommandKind::speedtest; }

  template <class Operation>
  std::invoke_result_t<Operation, transport::Wait> interruptibly(Operation operation) const {
    const CtrlCListener ctrl_c;
    return operation(transport::Wait{clock_, deadline_, ctrl_c.pressed()});
  }

  // Stopping what does not run is a success.
  Outcome<> answer_without_app() const {
    if (request_.cmd == CommandKind::disconnect) return print_message(command_.json, commands::not_connected);
    if (request_.cmd == CommandKind::gaming && request_.args.action == "stop") {
      return print_message(command_.json, "Игровое ускорение не запущено");
    }
    if (request_.cmd == CommandKind::pause) {
      return fail(make_error(commands::Exit::failed, "command_failed", commands::not_connected));
    }
    return fail(unavailable());
  }

  Outcome<> follow_replies(PipeConnection& connection) {
    const ProgressLine progress(is_speedtest() && !command_.json);
    for (;;) {
      const Response reply = TRY(next_reply(connection, progress));
      if (reply.kind == "result") return print_result(command_.json, reply.payload());
      if (reply.kind == "accepted" && command_.no_wait) return print_message(command_.json, "Команда принята");
      TRY(show_interim(reply, progress));
    }
  }

  Outcome<Response> next_reply(PipeConnection& connection, const ProgressLine& progress) const {
    auto reply = interruptibly([&](const auto& wait) { return connection.read_response(wait); });
    if (reply || !transport::is_timeout(reply.error())) progress.clear();
    if (!reply) return fail(explain_silence(reply.error()));

    if (reply->v != commands::protocol_version) {
      return fail(commands::incompatible_protocol("Обновите Quenderwick и команду quenderwick"));
    }
    if (reply->id != request_.id) return fail(unavailable());
    if (reply->error) return fail(*reply->error);
    return std::move(*reply);
  }

  // Unlike an action, a speed test ends when its client leaves.
  commands::Error explain_silence(const Error& failure) const {
    if (is_speedtest() && transport::is_cancel(failure)) return commands::cancelled("Проверка скорости остановлена");
    if (is_speedtest() && transport::is_timeout(failure)) return commands::speedtest_timeout();
    return explain(failure);
  }

  Outcome<> show_interim(const Response& reply, const ProgressLine& progress) {
    if (reply.kind == "approval") {
      win::write_notice("Ожидаем одобрения в системе");
    } else if (reply.kind == "progress") {
      if (command_.progress) return print_json(json::Object{{"progress", reply.payload()}});
      progress.show(commands::render_speedtest_progress(reply.payload()));
    } else if (reply.kind == "event") {
      deadline_ = transport::never;  // a watch that has begun goes on for as long as it is wanted
      return print_result(command_.json, reply.payload());
    } else if (reply.kind != "accepted") {
      return fail(unavailable());
    }
    return {};
  }

  const commands::CliCommand& command_;
  const commands::Request& request_;
  const base::Clock& clock_;
  base::Instant deadline_;
};

}  // namespace

Outcome<> run_command(const commands::CliCommand& command, const base::Clock& clock) {
  return Run(command, clock).perform();
}

}  // namespace terminal
