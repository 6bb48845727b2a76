// The limits of minutes, on a clock that the test moves. The test serves the pipe itself.
#include <thread>

#include "cli/native_host/relay.hpp"
#include "cli/terminal/run.hpp"
#include "common/win/file.hpp"
#include "common/win/pipe.hpp"
#include "common/win/token.hpp"
#include "tests/support/check.hpp"
#include "tests/support/fake_clock.hpp"

namespace native_host {
namespace {

using commands::CommandKind;

constexpr const char* not_sent = "Приложение не успело подготовиться — команда не отправлена";

win::Handle create_pipe() {
  const win::Path name(R"(\\.\pipe\Quenderwick.CLI.)" + MUST(win::process_user_sid(GetCurrentProcess())));
  return MUST(win::owned_handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                 PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr)));
}

struct Application {
  void await_request() const {
    char request[256];
    MUST(win::accept_pipe_client(pipe.get(), {.limit = 2min}));
    MUST(win::read_pipe(pipe.get(), request, {.limit = 2min}));
  }

  // Returns once the client has read the text, or has left.
  void say(std::string_view text) const {
    if (win::write_pipe(pipe.get(), text)) win::flush(pipe.get()).ignore();
  }

  void reply(std::string_view kind) const { say(fmt::format("[1,1,\"{}\",null,null]\n", kind)); }

  // Once a second reply has been read, the first has been dealt with.
  void settle(std::string_view ignored_kind) const {
    reply(ignored_kind);
    reply(ignored_kind);
  }

  const win::Handle pipe = create_pipe();
  FakeClock clock;
  Shared shared{clock};
};

std::string error_message(const json::Value& answer) {
  return std::string(answer["error"]["message"].as_string().value_or(json::to_text(answer)));
}

TEST_CASE("a relay gives up on replies at its limit, which progress does not extend") {
  const struct {
    CommandKind cmd;
    const char* first_reply;
    base::Duration overall, limit;
    std::string message;
  } cases[] = {
      {CommandKind::speedtest, "accepted", 240s, 180s, commands::speedtest_timeout().message},
      {CommandKind::open, "approval", 240s, 150s, commands::action_timeout().message},
      {CommandKind::open, "progress", 100s, 100s, "Приложение не подтвердило выполнение команды — проверьте состояние"},
  };
  for (const auto& [cmd, first_reply, overall, limit, message] : cases) {
    Application app;
    const std::jthread relay(host_request_task, std::ref(app.shared),
                             RelayTask{.id = 1, .request = {.cmd = cmd}, .deadline = app.clock.now() + overall});
    app.await_request();
    app.reply(first_reply);
    CHECK(app.shared.outgoing_queue.take()["type"] == first_reply);

    app.clock.advance(limit - 60s);
    app.reply("progress");
    CHECK(app.shared.outgoing_queue.take()["type"] == "progress");
    app.clock.advance(60s);
    app.reply("other");
    CHECK(error_message(app.shared.outgoing_queue.take()) == message);
  }
}

TEST_CASE_FIXTURE(Application, "a command that is late, or whose turn never comes, is not sent") {
  ConnectionTurn::Signal last;
  const ConnectionTurn stuck(last);
  host_request_task(shared, {.id = 1, .deadline = clock.now()});
  host_request_task(shared, {.id = 2, .deadline = clock.now() + 20ms, .turn = ConnectionTurn(last)});
  for (int i = 0; i < 2; ++i) {
    CHECK(error_message(shared.outgoing_queue.take()) == not_sent);
  }
  CHECK(last->is_set());
  CHECK(!win::accept_pipe_client(pipe.get(), {.limit = 0ms}));
}

TEST_CASE("a connect waits 95 seconds for the application to be ready") {
  for (const auto& [waited, message] : {std::pair(35s, commands::unavailable().message), {95s, not_sent}}) {
    Application app;
    const std::jthread relay(
        host_request_task, std::ref(app.shared),
        RelayTask{.id = 1,
                  .request = {.cmd = CommandKind::connect},
                  .deadline = app.clock.now() + 240s,
                  .subscription = DisconnectSubscription{.baseline = {.path = win::Path(R"(C:\no\marker)")}}});
    app.await_request();
    app.say(" ");
    app.clock.advance(waited);
    app.reply("other");
    CHECK(error_message(app.shared.outgoing_queue.take()) == message);
  }
}

TEST_CASE_FIXTURE(Application, "a full queue loses progress but never the result") {
  const std::jthread relay(host_request_task, std::ref(shared), RelayTask{.id = 1, .deadline = clock.now() + 240s});
  await_request();
  for (std::size_t i = 0; i < OutgoingQueue::capacity + 10; ++i) reply("progress");
  settle("other");
  reply("result");
  for (std::size_t i = 0; i < OutgoingQueue::capacity; ++i) REQUIRE(shared.outgoing_queue.take()["type"] == "progress");
  CHECK(shared.outgoing_queue.take()["type"] == "result");
}

TEST_CASE_FIXTURE(Application, "on the command line a speed test has a timeout of its own") {
  const commands::CliCommand command{.request = {.cmd = CommandKind::speedtest}, .timeout = 180s};
  const std::jthread run(
      [&] { CHECK((terminal::run_command(command, clock) == fail(commands::speedtest_timeout()))); });
  await_request();
  clock.advance(180s);
  reply("progress");
}

TEST_CASE_FIXTURE(Application, "on the command line the first event lifts the deadline") {
  const commands::CliCommand command{.request = {.cmd = CommandKind::watch}, .timeout = 90s};
  const std::jthread run([&] { CHECK(terminal::run_command(command, clock).has_value()); });
  await_request();
  reply("event");
  settle("accepted");
  clock.advance(1h);
  reply("result");
}

}  // namespace
}  // namespace native_host
