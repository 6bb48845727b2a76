// quenderwick.exe: the browser extension's native-messaging host when a browser starts it, else the command-line
// client.
#include "cli/browser/messages.hpp"
#include "cli/native_host/host.hpp"
#include "cli/terminal/client.hpp"
#include "common/win/environment.hpp"

int wmain() {
  const std::vector<std::string> arguments = win::utf8_arguments();

  if (browser::is_native_host_invocation(arguments)) native_host::run_native_host();
  return terminal::run_client(arguments);
}
