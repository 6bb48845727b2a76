#include "service/pipe/connection.hpp"

#include "common/win/clock.hpp"
#include "common/win/file.hpp"
#include "tests/support/check.hpp"

using namespace std::string_view_literals;

TEST_CASE("a stop ends every wait for the client, but loses nothing that has arrived") {
  const win::Path name{R"(\\.\pipe\connection_test)"};
  const win::Handle server =
      MUST(win::owned_handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 64, 64, 0, nullptr)));
  const win::Handle client = MUST(win::open_file(name, {.access = GENERIC_WRITE}));
  const win::Event wake{win::Event::Reset::automatic};
  pipe::Connection connection{server.get(), wake.get(), win::system_clock()};

  MUST(win::write_all(client.get(), "\2\0\0\0{}"sv));
  CHECK(MUST(connection.read_request([] { return true; })) == "{}");

  const auto stops_during_the_wait = [&wake, stopping = false]() mutable {
    wake.set();
    return std::exchange(stopping, true);
  };
  CHECK(error_of(connection.await_acknowledgement(stops_during_the_wait)) ==
        "Windows TUN service завершает работу по команде SCM");
  CHECK(error_of(connection.read_request(stops_during_the_wait)) == "Windows TUN service завершает работу");
}
