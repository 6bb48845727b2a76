// The first socket is for control. It carries one line out, "started" and the command line, and then orders in, one
// byte each, which are echoed once obeyed. Its end is the end of this process.
#include "tests/standins/desktop/pipe_server.hpp"

#include <winsock2.h>

#include <thread>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "common/win/pipe.hpp"
#include "common/win/token.hpp"

namespace {

using Socket = win::Owner<SOCKET, closesocket>;

constexpr char order_serve = 's';
constexpr char order_be_busy = 'b';
constexpr char order_answer_alone = 'a';
constexpr DWORD buffer_size = 65'536;

Result<Socket> call_test() {
  const auto port = base::parse_integer<std::uint16_t>(TRY(win::read_file(win::Path(R"(C:\desktop-port.txt)"))));
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port.value_or(0))};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Socket test(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  TRY(win::check(connect(test.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0));
  return test;
}

void tell(const Socket& test, std::string_view bytes) {
  send(test.get(), bytes.data(), bytes.size(), 0);
}

Result<win::Handle> create_instance(const win::Path& name) {
  return win::owned_handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                                            PIPE_UNLIMITED_INSTANCES, buffer_size, buffer_size, 0, nullptr));
}

void copy_to_test(HANDLE pipe, const Socket& test, HANDLE stop) {
  char buffer[buffer_size];
  while (const auto read = win::read_pipe(pipe, buffer, {.cancel = stop})) tell(test, {buffer, read->count});
  shutdown(test.get(), SD_SEND);
}

// The pipe closes when the test closes its socket.
void bridge(win::Handle pipe, Socket test) {
  const win::Event stop;
  const std::jthread upstream([&] { copy_to_test(pipe.get(), test, stop.get()); });
  char buffer[buffer_size];
  for (int count; (count = recv(test.get(), buffer, sizeof buffer, 0)) > 0;) {
    win::write_pipe(pipe.get(), std::string_view(buffer, count)).ignore();
  }
  stop.set();
}

// The next instance exists before the last one can close, so the pipe never seems to be gone.
Result<> accept_clients(win::Path name, win::Handle listening) {
  for (;;) {
    win::accept_pipe_client(listening.get()).ignore();  // a client that has left already is bridged like any other
    win::Handle next = TRY(create_instance(name));
    Socket test = TRY(call_test());
    std::thread(bridge, std::exchange(listening, std::move(next)), std::move(test)).detach();
  }
}

// For timing a client without the cost of the bridge.
void answer_alone(win::Handle pipe) {
  constexpr std::string_view status = R"({"v":1,"id":1,"kind":"result","data":{"phase":"connected"}})"
                                      "\n";
  char request[buffer_size];
  for (; win::accept_pipe_client(pipe.get()); DisconnectNamedPipe(pipe.get())) {
    while (win::read_pipe(pipe.get(), request)) win::write_pipe(pipe.get(), status).ignore();
  }
}

Result<> obey_test() {
  const win::Path name(R"(\\.\pipe\Quenderwick.CLI.)" + TRY(win::process_user_sid(GetCurrentProcess())));
  const Socket control = TRY(call_test());
  tell(control, fmt::format("started {}\n", base::to_utf8(GetCommandLineW())));

  win::Handle instance;
  win::Handle occupant;
  for (char order; recv(control.get(), &order, 1, 0) == 1; tell(control, {&order, 1})) {
    instance = TRY(create_instance(name));
    if (order == order_serve) std::thread(accept_clients, name, std::move(instance)).detach();
    if (order == order_answer_alone) std::thread(answer_alone, std::move(instance)).detach();
    if (order == order_be_busy) occupant = TRY(win::open_file(name));
  }
  ExitProcess(0);  // with the control socket still open, so that the test sees it close only after the pipe has
}

}  // namespace

int serve_command_line_pipe() {
  WSADATA winsock;
  return WSAStartup(MAKEWORD(2, 2), &winsock) == 0 && obey_test() ? 0 : 1;
}
