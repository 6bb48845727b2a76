// quenderwick.exe: the browser extension's native-messaging host when a browser starts it, else the command-line
// client.
#include "cli/browser/messages.hpp"
#include "cli/native_host/host.hpp"
#include "cli/terminal/client.hpp"
#include "common/base/unicode.hpp"
#include "common/win/environment.hpp"

int wmain() {
  std::vector<std::string> arguments;
  for (const std::wstring& argument : win::arguments()) arguments.push_back(base::to_utf8(argument));

  if (browser::is_native_host_invocation(arguments)) native_host::run_native_host();
  return terminal::run_client(arguments);
}
