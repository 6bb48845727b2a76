#include "installer/ops/place.hpp"

#include "common/base/unicode.hpp"
#include "common/win/elevation.hpp"
#include "tests/support/scratch.hpp"

using win::Path;

namespace {

ops::Place place_of(const Path& folder) {
  const win::Handle held =
      MUST(win::open_file(folder, {.access = FILE_READ_ATTRIBUTES, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
  return MUST(ops::Place::of(held.get()));
}

}  // namespace

TEST_CASE("a place is known by every local spelling of its folder") {
  const Scratch scratch;
  MUST(win::create_directories(scratch / "Папка" / "x"));
  const ops::Place place = place_of(scratch / "Папка");
  const std::string folder = (scratch / "Папка").text();
  for (const std::string& ours : {folder, folder + R"(\x\..\.)", R"(\\?\)" + folder, folder + "\\"}) {
    CHECK_MESSAGE(place.is(Path(ours)), ours);
    CHECK_MESSAGE(place.holds(Path(ours) / "quenderwick-desktop.exe", "QUENDERWICK-desktop.exe"), ours);
  }
  for (const std::string& theirs : {folder + R"(\x)", scratch.folder.text(), std::string("Папка"), std::string()}) {
    CHECK_MESSAGE(!place.is(Path(theirs)), theirs);
  }
  CHECK(!place.holds(Path(folder) / "other.exe", "quenderwick-desktop.exe"));
}

// What a user writes in a registration can name a pipe whose server would take on the elevated run as its client, or
// another computer that it would sign in to: neither is opened to be looked at.
TEST_CASE("an elevated run opens no pipe, share or device that a registration names") {
  REQUIRE(win::is_elevated());
  const Scratch scratch;
  const ops::Place place = place_of(scratch.folder);
  const std::wstring name = L"place_test_" + base::to_wide(base::to_hex(win::random_bytes(4)));
  const Path pipe(LR"(\\.\pipe\)" + name);
  const win::Handle server =
      MUST(win::owned_handle(CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                                              PIPE_UNLIMITED_INSTANCES, 64, 64, 0, nullptr)));
  for (const Path& spelled : {pipe, Path(LR"(\\?\pipe\)" + name)}) {
    CHECK(!place.is(spelled));
    CHECK(!place.holds(spelled / "quenderwick-desktop.exe", "quenderwick-desktop.exe"));
  }
  // No client has come: the wait for one is still pending.
  const win::Event connected;
  OVERLAPPED overlapped{.hEvent = connected.get()};
  const bool pending = !ConnectNamedPipe(server.get(), &overlapped) && GetLastError() == ERROR_IO_PENDING;
  CHECK(pending);
  if (pending) {
    CancelIoEx(server.get(), &overlapped);
    DWORD transferred = 0;
    GetOverlappedResult(server.get(), &overlapped, &transferred, TRUE);
  }
}
