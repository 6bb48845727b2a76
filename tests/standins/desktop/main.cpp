// Stands in for the desktop application, which is built and shipped separately.
#include "common/win/environment.hpp"
#include "tests/standins/desktop/pipe_server.hpp"
#include "tests/standins/desktop/service_relay.hpp"

int wmain() {
  const auto arguments = win::arguments();
  if (!arguments.empty() && arguments[0] == L"--relay") return relay_to_service();
  return serve_command_line_pipe();
}
