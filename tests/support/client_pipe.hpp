// Both ends of a client's connection to the service, for a test of code that acts with the client's rights. A server
// can take on its client's identity only once it has read from it.
#pragma once

#include "common/base/bytes.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"
#include "tests/support/check.hpp"

struct ClientPipe {
  ClientPipe() {
    const win::Path name(R"(\\.\pipe\client-pipe-)" + base::to_hex(win::random_bytes(8)));
    server = MUST(win::owned_handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 64, 64, 0, nullptr)));
    client = MUST(win::open_file(name, {.access = GENERIC_READ | GENERIC_WRITE}));
    MUST(win::write_all(client.get(), "x"));
    MUST(win::read_up_to(server.get(), 1));
  }

  win::Handle server;
  win::Handle client;
};
