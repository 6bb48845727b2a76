// A command is a word and, for some, an argument. Its reply is "ok" and a text, or "error" and the system's code.
#include "tests/standins/desktop/service_relay.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/win/console.hpp"
#include "common/win/file.hpp"
#include "common/win/process.hpp"

namespace {

using Reply = Result<std::string>;
using ServiceHandle = win::Owner<SC_HANDLE, CloseServiceHandle>;

// The service wants to find this once in the executable, as it would in the real one.
const volatile char bundle_marker[] = "__TAURI_BUNDLE_TYPE_VAR_NSS";

Result<ServiceHandle> open_service() {
  const auto manager = TRY(win::owned_handle<ServiceHandle>(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)));
  return win::owned_handle<ServiceHandle>(OpenServiceW(manager.get(), L"QuenderwickTunService", SERVICE_ALL_ACCESS));
}

Reply start_service() {
  TRY(win::check(StartServiceW(TRY(open_service()).get(), 0, nullptr)));
  return "";
}

Reply stop_service() {
  SERVICE_STATUS status;
  TRY(win::check(ControlService(TRY(open_service()).get(), SERVICE_CONTROL_STOP, &status)));
  return "";
}

bool has_exited(DWORD pid) {
  const auto process = win::open_process(pid, SYNCHRONIZE);
  return !process || win::wait_for(process->get(), 0ms);
}

Reply service_status() {
  SERVICE_STATUS_PROCESS status;
  DWORD size;
  TRY(win::check(QueryServiceStatusEx(TRY(open_service()).get(), SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<BYTE*>(&status), sizeof status, &size)));
  // Wine goes on reporting the last state of a service that died, though it will start it again.
  if (status.dwCurrentState == SERVICE_RUNNING && has_exited(status.dwProcessId)) {
    status = {.dwCurrentState = SERVICE_STOPPED, .dwWin32ExitCode = ERROR_PROCESS_ABORTED};
  }
  return fmt::format("{} {} {} {}", status.dwCurrentState, status.dwWin32ExitCode, status.dwProcessId,
                     status.dwControlsAccepted);
}

class Relay {
 public:
  Reply obey(std::string_view command, std::string_view argument) {
    if (command == "pid") return std::to_string(GetCurrentProcessId());
    if (command == "start") return start_service();
    if (command == "stop") return stop_service();
    if (command == "status") return service_status();
    if (command == "hold") return hold_service();
    if (command == "connect") return connect(argument);
    if (command == "write") return write(base::from_hex(argument).value());
    if (command == "read") return base::to_hex(TRY(read()));
    if (command == "close") return close();
    if (command == "time") return time_round_trips(base::split(argument, ' '));
    return fail(win::os_error(ERROR_BAD_COMMAND));
  }

 private:
  Reply hold_service() {
    held_service_ = TRY(open_service());
    return "";
  }

  Reply connect(std::string_view name) {
    const win::Path path = win::Path(R"(\\.\pipe)") / name;
    for (;;) {
      auto opened = win::open_file(path, {.access = GENERIC_READ | FILE_WRITE_DATA, .share = 0});
      if (!opened && opened.error().code == ERROR_PIPE_BUSY && WaitNamedPipeW(path.c_str(), 1000)) continue;
      pipe_ = TRY(opened);
      return "";
    }
  }

  // One message, even an empty one.
  Reply write(std::string_view bytes) {
    DWORD count;
    TRY(win::check(WriteFile(pipe_.get(), bytes.data(), bytes.size(), &count, nullptr)));
    return "";
  }

  Reply read() {
    DWORD count;
    TRY(win::check(ReadFile(pipe_.get(), buffer_.data(), buffer_.size(), &count, nullptr)));
    return buffer_.substr(0, count);
  }

  Reply close() {
    pipe_.reset();
    return "";
  }

  // Takes a pipe's name, a count and a frame. Gives the median of that many whole conversations, in microseconds.
  Reply time_round_trips(const std::vector<std::string_view>& arguments) {
    const std::string frame = base::from_hex(arguments.at(2)).value();
    std::vector<long long> times(base::parse_integer<unsigned>(arguments[1]).value());
    for (long long& time : times) {
      const auto start = std::chrono::steady_clock::now();
      TRY(connect(arguments[0]));
      TRY(write(frame));
      TRY(read());
      TRY(write("\x06"));
      TRY(close());
      time = (std::chrono::steady_clock::now() - start) / 1us;
    }
    std::ranges::sort(times);
    return std::to_string(times[times.size() / 2]);
  }

  win::Handle pipe_;
  std::string buffer_ = std::string(1 << 18, '\0');
  ServiceHandle held_service_;
};

}  // namespace

int relay_to_service() {
  Relay relay;
  for (std::string command, argument; std::cin >> command && std::getline(std::cin, argument);) {
    const Reply reply = relay.obey(command, base::trim(argument));
    const std::string line = reply ? fmt::format("ok {}\n", *reply) : fmt::format("error {}\n", reply.error().code);
    if (!win::write_text(win::Stream::output, line)) return 1;
  }
  return bundle_marker[0] == '\0';
}
