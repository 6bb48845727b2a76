// The service pipe: one instance, one client at a time, one request for each connection.
#pragma once

#include <string>

#include "common/win/clock.hpp"
#include "service/client/verifier.hpp"
#include "service/pipe/connection.hpp"
#include "service/pipe/router.hpp"

namespace pipe {

class Server {
 public:
  // Whoever changes the runtime's stop flags sets `wake` afterwards.
  Server(Handlers& handlers, const win::Event& wake, std::string authority)
      : handlers_(handlers), wake_(wake), verifier_(std::move(authority), win::system_clock()) {}

  // Serves until a stop is due. It fails only when the pipe cannot be created.
  Result<> run();

 private:
  void serve_next_client(HANDLE pipe);
  void serve(Connection& connection, const client::ClientContext& client);
  void reject(Connection& connection, const Error& reason);
  Result<protocol::ServiceResponse> handle_service_request(Connection& connection, const client::ClientContext& client);

  Handlers& handlers_;
  const win::Event& wake_;
  client::Verifier verifier_;
};

}  // namespace pipe
