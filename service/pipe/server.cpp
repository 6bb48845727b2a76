#include "service/pipe/server.hpp"

#include "common/win/console.hpp"
#include "common/win/security.hpp"
#include "service/foundation/log.hpp"

namespace pipe {
namespace {

using protocol::ErrorResponse;
using protocol::ServiceResponse;

constexpr wchar_t pipe_name[] = LR"(\\.\pipe\QuenderwickTunService)";

// Interactive users may read and write, but lack FILE_CREATE_PIPE_INSTANCE.
constexpr std::string_view pipe_sddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";

// Fails when another process has taken the name.
Result<win::Handle> create_pipe() {
  const auto descriptor =
      TRY(win::SecurityDescriptor::from_sddl(pipe_sddl).context("не удалось создать DACL Windows TUN pipe"));
  SECURITY_ATTRIBUTES security = descriptor.attributes();
  constexpr DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;
  constexpr DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS;
  constexpr DWORD buffer_size = header_size + max_body_size;
  return win::owned_handle(
             CreateNamedPipeW(pipe_name, open_mode, pipe_mode, 1, buffer_size, buffer_size, 10'000, &security))
      .context("не удалось создать Windows TUN pipe");
}

// A connection's mishap concerns that connection alone, and anyone can cause one, so it stays out of the log.
bool went_well(const Result<>& step, std::string_view what) {
  if (!step) win::write_notice(fmt::format("Quenderwick: {}: {}", what, step.error()));
  return step.has_value();
}

bool send(Connection& connection, const ServiceResponse& answer) {
  return went_well(connection.write_pipe_response(serialize_service_response(answer)),
                   "Windows TUN pipe response потерян");
}

}  // namespace

Result<> Server::run() {
  if (handlers_.tunnel.stop_is_due()) return {};

  // The one instance serves every client, so there is no moment at which the name is free for another process to take.
  const win::Handle pipe = TRY(create_pipe());
  do {
    serve_next_client(pipe.get());
  } while (!handlers_.tunnel.stop_is_due());
  return {};
}

void Server::serve_next_client(HANDLE pipe) {
  Connection connection(pipe, wake_.get(), win::system_clock());
  const auto accepted = win::accept_pipe_client(pipe, {.cancel = wake_.get()});
  if (!accepted && accepted.error().code == ERROR_CANCELLED) return;
  if (!went_well(accepted, "Windows TUN pipe connect отклонён") || !handlers_.tunnel.begin_serving()) return;

  const auto client = verifier_.admit(pipe);
  client ? serve(connection, *client) : reject(connection, client.error());
  handlers_.tunnel.end_serving(client.has_value());
}

void Server::serve(Connection& connection, const client::ClientContext& client) {
  const auto answer = handle_service_request(connection, client);
  if (!send(connection, answer ? *answer : ErrorResponse{answer.error().message})) return;

  // An idle stop, which the request itself may have asked for, must not cost the client its answer.
  const auto stopping = [this] { return handlers_.tunnel.stop_requested(); };
  if (!connection.has_leftovers()) {
    went_well(connection.await_acknowledgement(stopping), "доставка ответа Windows TUN pipe не подтверждена");
  }
  if (connection.has_leftovers()) connection.linger(stopping);  // they may have come to light only now
}

void Server::reject(Connection& connection, const Error& reason) {
  foundation::append_service_log("pipe client rejected: {}", reason);
  if (send(connection, ErrorResponse{reason.message})) {
    connection.linger([this] { return handlers_.tunnel.stop_requested(); });
  }
}

Result<ServiceResponse> Server::handle_service_request(Connection& connection, const client::ClientContext& client) {
  const std::string body = TRY(connection.read_request([this] { return handlers_.tunnel.stop_when_idle(); }));
  const auto request = TRY(protocol::parse_service_request(body).context("некорректный ответ Windows TUN service"));
  return route(request, client, handlers_);
}

}  // namespace pipe
