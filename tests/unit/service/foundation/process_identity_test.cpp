#include "service/foundation/process_identity.hpp"

#include "common/win/path_key.hpp"
#include "tests/support/idle_process.hpp"

using namespace foundation;

TEST_CASE("a process is probed while it runs, and has exited although its handle is still held") {
  const Scratch scratch;
  const IdleProcess process(scratch / "Клиент.exe");
  CHECK(MUST(probe_process(process.pid())) ==
        ProcessIdentity{normalize_path_key(scratch / "Клиент.exe"), process.creation_time()});
  const ClientProcess client = MUST(open_client_process(process.pid(), "client"));
  CHECK(MUST(token_user_sid(client.handle.get())) == "S-1-5-21-0-0-0-1000");

  process.end();
  CHECK(!MUST(probe_process(process.pid())));
  CHECK(!MUST(probe_process(0x7FFFFFF0)));
}

TEST_CASE("only processes below the folder are ended, never through a junction, and never the caller") {
  const Scratch scratch;
  const IdleProcess inside(scratch / R"(Runtime\Stage\a.exe)");
  const IdleProcess beside(scratch / R"(RuntimeOld\a.exe)");
  terminate_processes_under(scratch / "runtime");
  CHECK(!inside.runs());
  CHECK(beside.runs());

  // The test itself runs from C:\unit, and the junction leads to C:\junction-target.
  const IdleProcess behind_junction(Path(R"(C:\junction-target\a.exe)"));
  terminate_processes_under(Path(R"(C:\holds-junction\junction)"));
  terminate_processes_under(Path(R"(C:\unit)"));
  CHECK(behind_junction.runs());
}
