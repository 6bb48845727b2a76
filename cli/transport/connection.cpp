#include "cli/transport/connection.hpp"

#include "common/win/file.hpp"
#include "common/win/process.hpp"
#include "common/win/token.hpp"

namespace transport {
namespace {

constexpr auto busy_limit = 2s;
constexpr auto busy_pause = 25ms;

// Whoever serves the pipe may learn who we are, but may never act as us.
constexpr win::OpenOptions client_end{
    .access = GENERIC_READ | GENERIC_WRITE,
    .share = 0,
    .flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
};

// Not base::retry_for, here and in `await_pipe`: each pause is the wait's own, which Ctrl+C or its deadline ends.
Result<win::Handle> open_when_free(const win::Path& name, const Wait& wait) {
  const base::Instant give_up = wait.clock.now() + busy_limit;
  for (;;) {
    auto pipe = win::open_file(name, client_end);
    if (pipe || pipe.error().code != ERROR_PIPE_BUSY || wait.clock.now() >= give_up) return pipe;
    TRY(wait.pause(busy_pause));
  }
}

// Pipe names are machine-wide: any account could have taken ours first.
Result<> verify_pipe_server(HANDLE pipe, std::string_view expected_sid) {
  ULONG pid = 0;
  TRY(win::check(GetNamedPipeServerProcessId(pipe, &pid) && pid != 0));
  const win::Handle server = TRY(win::open_process(pid));
  const std::string sid = TRY(win::process_user_sid(server.get()));
  return win::check_status(sid == expected_sid ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
}

}  // namespace

Result<> PipeConnection::write_json_line(const commands::Request& request, const Wait& wait) {
  const std::string line = serialize_request(request) + '\n';
  if (line.size() > max_line_bytes) return fail(win::os_error(ERROR_INVALID_DATA));
  TRY(wait.check());
  return win::write_pipe(pipe_.get(), line, wait.patience());
}

Result<commands::Response> PipeConnection::read_response(const Wait& wait) {
  return commands::parse_response(TRY(read_json_line(wait)));
}

Result<std::string> PipeConnection::read_json_line(const Wait& wait) {
  for (std::size_t searched = 0;;) {
    TRY(wait.check());  // a server that never stops talking must not outlast the wait
    if (const std::size_t end = unread_.find('\n', searched); end < max_line_bytes) {
      std::string line = unread_.substr(0, end + 1);
      unread_.erase(0, end + 1);
      return line;
    }
    searched = unread_.size();
    if (searched >= max_line_bytes) return fail(win::os_error(ERROR_INVALID_DATA));

    char buffer[8192];
    const std::size_t count = TRY(win::read_pipe(pipe_.get(), buffer, wait.patience())).count;
    if (count == 0) return fail(win::os_error(ERROR_HANDLE_EOF));
    unread_.append(buffer, count);
  }
}

Result<PipeConnection> connect_pipe(const Wait& wait) {
  TRY(wait.check());
  const std::string sid = TRY(win::process_user_sid(GetCurrentProcess()));
  win::Handle pipe = TRY(open_when_free(win::Path(R"(\\.\pipe\Quenderwick.CLI.)" + sid), wait));
  TRY(verify_pipe_server(pipe.get(), sid));
  return PipeConnection(std::move(pipe));
}

Result<PipeConnection> await_pipe(const Wait& wait, base::Duration pause) {
  for (;;) {
    auto connection = connect_pipe(wait);
    if (connection || !is_app_unavailable(connection.error())) return connection;
    TRY(wait.pause(pause));
  }
}

bool is_app_unavailable(const Error& error) {
  return win::is_not_found(error) || error.code == ERROR_CONNECTION_REFUSED;
}

}  // namespace transport
