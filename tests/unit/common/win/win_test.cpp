#include <algorithm>
#include <functional>
#include <thread>

#include "common/win/clock.hpp"
#include "common/win/file_lock.hpp"
#include "common/win/final_folder.hpp"
#include "common/win/held_folder.hpp"
#include "common/win/path_key.hpp"
#include "common/win/pipe.hpp"
#include "common/win/privilege.hpp"
#include "common/win/registry.hpp"
#include "common/win/running_copies.hpp"
#include "common/win/token.hpp"
#include "common/win/tree_below.hpp"
#include "tests/support/idle_process.hpp"

using namespace win;

namespace {

// Wine gives every thread a stack of at least a megabyte, whatever it asks for, so the test spends all but `left` bytes
// of it first, in frames small enough to meet each guard page on the way.
void with_stack_left(std::size_t left, const std::function<void()>& work) {
  ULONG_PTR low, high;
  GetCurrentThreadStackLimits(&low, &high);
  volatile char frame[1024];
  frame[0] = 0;
  if (reinterpret_cast<ULONG_PTR>(&frame[0]) - low > left) {
    with_stack_left(left, work);
  } else {
    work();
  }
  frame[1] = frame[0];  // the frame stays until the work is done
}

}  // namespace

TEST_CASE("a system error ends in its code") {
  const Error error = read_file(Path(R"(C:\no such file)")).error();
  CHECK(error.message == "File not found. (os error 2)");
  CHECK(is_not_found(error));
  CHECK(read_file(Path(std::string("C:\\windows\\win.ini\0x", 20))).error().code == ERROR_INVALID_NAME);
}

TEST_CASE("a path is taken apart at its root and its last name") {
  const struct {
    const char *path, *parent, *name, *extension;
    bool absolute;
  } cases[] = {
      {R"(C:\a\b.tar.gz\)", R"(C:\a)", "b.tar.gz", "gz", true},
      {R"(C:\.exe)", R"(C:\)", ".exe", "", true},
      {R"(C:\)", "", "", "", true},
      {R"(C:a/..)", "C:a", "", "", false},
      {R"(\a)", R"(\)", "a", "", false},
      {R"(\\host\share)", "", "", "", true},
      {R"(\\?\C:\я)", R"(\\?\C:\)", "я", "", true},
      {R"(\\?\UNC\host\share\a)", R"(\\?\UNC\host\share\)", "a", "", true},
      {"a", "", "a", "", false},
  };
  for (const auto& expected : cases) {
    const Path path(expected.path);
    INFO(path.text());
    CHECK(path.parent().text() == expected.parent);
    CHECK(path.name() == expected.name);
    CHECK(path.extension() == expected.extension);
    CHECK(path.is_absolute() == expected.absolute);
  }
  CHECK(Path(R"(\\?\unc\host\share\a)").without_verbatim_prefix().text() == R"(\\host\share\a)");
  CHECK(Path(R"(\\?\Volume{1}\a)").without_verbatim_prefix().text() == R"(\\?\Volume{1}\a)");
}

TEST_CASE("a path lies in a folder only at a whole name, whatever its case and prefix") {
  const struct {
    const char *path, *folder;
    bool lies_in;
  } cases[] = {
      {R"(\\?\C:\Users\Tester\AppData)", R"(c:\users\tester\)", true},
      {R"(C:/users/tester)", R"(C:\Users\Tester)", true},
      {R"(C:\users\tester.admin\AppData)", R"(C:\users\tester)", false},
      {R"(C:\users)", R"(C:\users\tester)", false},
  };
  for (const auto& expected : cases) {
    INFO(expected.path, " in ", expected.folder);
    CHECK(lies_in(Path(expected.path), Path(expected.folder)) == expected.lies_in);
  }
}

TEST_CASE("a tree is removed with its read-only files, and a junction's target survives") {
  const Path tree(R"(C:\holds-junction)");
  REQUIRE(MUST(link_metadata(tree / "junction")).is_reparse_point());
  SetFileAttributesW(put_file(tree / R"(а\б\locked.txt)", "x").c_str(), FILE_ATTRIBUTE_READONLY);

  // Wine cannot unlink the Unix link that plays the junction, so the removal as a whole may fail here, past the rest.
  remove_at(tree).ignore();
  CHECK(MUST(read_file(Path(R"(C:\junction-target\kept.txt)"))) == "kept");
  CHECK(!exists(tree / "а"));
}

TEST_CASE("a tree is removed through the handles of its folders, and no link in it is entered") {
  // The test runner has put links at nested\below\junction and nested\file-link, to a folder and a file elsewhere.
  const Path tree(R"(C:\holds-links\nested)");
  const Path deep = tree / std::string(120, 'n') / std::string(120, 'm');
  SetFileAttributesW(put_file(deep / "locked.txt", "x").c_str(), FILE_ATTRIBUTE_READONLY);
  put_file(tree / R"(below\a.txt)", "a");
  const auto names = [](const Path& folder) {
    std::vector<std::string> found;
    for (const EntryBelow& entry : MUST(MUST(HeldFolder::open(folder)).entries())) found.push_back(entry.name.text());
    std::ranges::sort(found);
    return found;
  };
  CHECK(names(tree) == std::vector<std::string>{"below", "file-link", std::string(120, 'n')});

  // Wine opens a link as what it leads to, even when asked for the link itself, so there the link stays.
  const Result<> removed = remove_below(MUST(HeldFolder::open(tree.parent())).get(), Path("nested"));
  CHECK((!removed && removed.error().code == HeldFolder::link_error));
  CHECK(MUST(read_file(Path(R"(C:\junction-target\kept.txt)"))) == "kept");
  CHECK(names(tree) == std::vector<std::string>{"below", "file-link"});
  CHECK(names(tree / "below") == std::vector<std::string>{"junction"});
}

TEST_CASE("a tree deeper than the removing thread's stack could hold one frame a level goes whole") {
  const Scratch scratch;
  // Far deeper than what is left of the thread's stack could go at a frame a level.
  constexpr int depth = 600;
  // Room enough for any one level, a listing's buffer of 64 KiB on the stack among it, so that only a walk that nests a
  // call for each level runs out.
  constexpr std::size_t stack_left = 96 * 1024;
  {
    // Made through handles: Wine gives no final path past MAX_PATH.
    Handle level = MUST(open_file(scratch.folder, {.access = FILE_TRAVERSE, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
    for (int made = 0; made < depth; ++made) {
      level = MUST(open_below(level.get(), Path("d"),
                              {.access = FILE_TRAVERSE, .disposition = Disposition::create, .kind = Kind::folder}));
    }
    MUST(open_below(level.get(), Path("bottom.txt"), {.disposition = Disposition::create, .kind = Kind::file}));
  }
  const HeldFolder scratch_folder = MUST(HeldFolder::open(scratch.folder));
  Result<> removed = fail("the removal did not return");
  std::jthread([&] {
    with_stack_left(stack_left, [&] { removed = remove_below(scratch_folder.get(), Path("d")); });
  }).join();
  CHECK(error_of(removed) == "");
  CHECK(!exists(scratch / "d"));
}

TEST_CASE("a file with a name outside the tree loses only the name inside it, and keeps its read-only mark") {
  const Scratch scratch;
  const Path outside = put_file(scratch / "outside.txt", "kept");
  REQUIRE(SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY));
  put_file(scratch / R"(tree\below\plain.txt)", "x");
  REQUIRE(CreateHardLinkW((scratch / R"(tree\below\linked.txt)").c_str(), outside.c_str(), nullptr));

  const Result<> removed = remove_below(MUST(HeldFolder::open(scratch.folder)).get(), Path("tree"));
  const DWORD attributes = MUST(metadata(outside)).attributes;
  CHECK((attributes & FILE_ATTRIBUTE_READONLY) != 0);
  CHECK(MUST(read_file(outside)) == "kept");
  CHECK(!exists(scratch / R"(tree\below\plain.txt)"));
  // Where the system can delete a read-only name as it is, the name goes too; where it cannot, as under Wine, it stays.
  if (removed) CHECK(!exists(scratch / "tree"));
  if (!removed) CHECK(exists(scratch / R"(tree\below\linked.txt)"));
}

TEST_CASE("a held folder reaches only what lies in it under its own name") {
  const Scratch scratch;
  const auto code = [](const auto& result) { return result ? 0 : result.error().code; };
  CHECK(code(HeldFolder::open(Path(R"(C:\holds-junction\junction)"))) == HeldFolder::link_error);
  const HeldFolder holds = MUST(HeldFolder::open(Path(R"(C:\holds-junction)")));
  CHECK(code(holds.folder("junction", true)) == HeldFolder::link_error);
  CHECK(code(holds.file(R"(junction\kept.txt)", GENERIC_READ, false)) == ERROR_INVALID_NAME);

  const HeldFolder folder = MUST(MUST(HeldFolder::open(scratch.folder)).folder("Новая", true));
  const Handle made = MUST(folder.file("a.txt", GENERIC_WRITE | DELETE, true));
  MUST(write_all(made.get(), "a"));
  const Path other = put_file(scratch / "b.txt", "b");
  REQUIRE(CreateHardLinkW((scratch / R"(Новая\b.txt)").c_str(), other.c_str(), nullptr));
  CHECK(code(folder.file("b.txt", GENERIC_READ, false)) == HeldFolder::second_name_error);
  CHECK(code(folder.file("c.txt", GENERIC_READ, false)) == ERROR_FILE_NOT_FOUND);

  MUST(folder.rename(made.get(), "b.txt"));
  CHECK(MUST(read_file(scratch / R"(Новая\b.txt)")) == "a");
  CHECK(MUST(read_file(other)) == "b");
}

TEST_CASE("a folder is found where a link leads, with the names of the folders still to be made after it") {
  const Scratch scratch;
  put_file(scratch / R"(Есть\a.txt)", "a");
  const FinalFolder plain = MUST(final_folder(scratch / R"(Есть\.\нет\..\Новая\Ещё\)"));
  CHECK(plain.path == MUST(final_path(scratch / "Есть")).without_verbatim_prefix() / "Новая" / "Ещё");
  CHECK((plain.through_link || plain.remote) == false);

  for (const char* linked : {R"(C:\holds-junction\junction\Новая)", R"(C:\holds-junction\junction)"}) {
    const FinalFolder found = MUST(final_folder(Path(linked)));
    CHECK_MESSAGE(found.through_link, linked);
    CHECK(lies_in(found.path, Path(R"(C:\junction-target)")));
  }
  CHECK(error_of(final_folder(scratch / R"(Есть\a.txt\Новая)")) != "");
}

TEST_CASE("a held folder refuses a reparse point only where it stands for another entry") {
  constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY, reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  const struct {
    DWORD attributes, tag;
    bool leads_elsewhere;
  } cases[] = {
      {folder, 0, false},
      {folder | reparse, IO_REPARSE_TAG_MOUNT_POINT, true},  // a junction
      {reparse, IO_REPARSE_TAG_SYMLINK, true},
      {folder | reparse, IO_REPARSE_TAG_CLOUD_3, false},  // a sync client's placeholder
      {reparse, IO_REPARSE_TAG_DEDUP, false},
      {folder | reparse, 0, true},
  };
  for (const auto& expected : cases) {
    INFO(expected.attributes, " ", expected.tag);
    CHECK(leads_elsewhere(expected.attributes, expected.tag) == expected.leads_elsewhere);
  }
  // Wine gives no reparse point a tag, nor lets one be set other than by a Unix link, whose handle it shows as its
  // target: the query itself is seen only on entries that are none.
  const Scratch scratch;
  const auto queried = [](const Path& entry) {
    return MUST(
        leads_elsewhere(MUST(open_file(entry, {.access = FILE_READ_ATTRIBUTES, .flags = the_entry_itself})).get()));
  };
  CHECK(!queried(scratch.folder));
  CHECK(!queried(put_file(scratch / "a.txt", "a")));
}

TEST_CASE("a read stops at its limit") {
  const Scratch scratch;
  const Path file = put_file(scratch / "long", std::string(100'000, 'x'));
  CHECK(MUST(read_file(file, 5000)).size() == 5000);
  CHECK(MUST(read_file(file)).size() == 100'000);
}

TEST_CASE("a child gets its variables and streams, and ends with its job") {
  CHECK(quote_argument(LR"(a "b\" c\)") == LR"("a \"b\\\" c\\")");
  CHECK(spawn({.program = Path("cmd.exe")}).error().code == ERROR_INVALID_NAME);

  const Path shell = MUST(system_dir()) / "cmd.exe";
  AnonymousPipe pipe = MUST(create_anonymous_pipe());
  MUST(spawn({.program = shell,
              .raw_arguments = "/c echo %TEMP%",
              .variables = {{"temp", "own"}},
              .output = pipe.write.get()}));
  pipe.write.reset();
  CHECK(MUST(read_up_to(pipe.read.get(), 100)) == "own\r\n");

  pipe = MUST(create_anonymous_pipe());
  Handle job = MUST(create_kill_on_close_job());
  const Child child = MUST(spawn({.program = shell, .input = pipe.read.get(), .job = job.get()}));
  job.reset();
  CHECK(wait_for(child.process.get(), 60s));
}

TEST_CASE("a native path maps to a drive only at a whole device name") {
  wchar_t device[MAX_PATH];
  REQUIRE(QueryDosDeviceW(L"C:", device, MAX_PATH));
  CHECK(native_to_win32_path(device + std::wstring(LR"(\Tools\a.exe)")) == Path(R"(C:\Tools\a.exe)"));
  CHECK(!native_to_win32_path(device + std::wstring(LR"(77\a.exe)")));
}

TEST_CASE("a pipe read ends with data, at its limit or when it is cancelled") {
  const Path name(R"(\\.\pipe\win_test)");
  const Handle server =
      MUST(owned_handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 64, 64, 0, nullptr)));
  const Handle client = MUST(open_file(name, {.access = GENERIC_WRITE, .flags = FILE_FLAG_OVERLAPPED}));
  MUST(accept_pipe_client(server.get()));
  char buffer[4];
  const Event cancel;
  CHECK(read_pipe(server.get(), buffer, {1ms, cancel.get()}).error().code == WAIT_TIMEOUT);
  cancel.set();
  CHECK(read_pipe(server.get(), buffer, {forever, cancel.get()}).error().code == ERROR_CANCELLED);

  MUST(write_pipe(client.get(), "abcdef"));
  const PipeRead head = MUST(read_pipe(server.get(), buffer, {0ms, cancel.get()}));
  CHECK((head.count == 4 && head.more));
}

TEST_CASE("a stop ends a sleep") {
  std::jthread([](std::stop_token stop) { CHECK(!system_clock().sleep(forever, stop)); }).request_stop();
}

TEST_CASE("registry values keep their type and length") {
  const auto key = MUST(RegistryKey::create(HKEY_CURRENT_USER, R"(Software\Проба\a)"));
  const auto long_text = RegistryValue::from_text(std::wstring(1000, L'я'), REG_EXPAND_SZ);
  MUST(key.write("имя", long_text));
  CHECK(MUST(key.read("имя")) == long_text);
  CHECK(MUST(key.value_names()) == std::vector<std::string>{"имя"});
  MUST(remove_registry_tree(HKEY_CURRENT_USER, R"(Software\Проба)"));
  CHECK(is_not_found(RegistryKey::open(HKEY_CURRENT_USER, R"(Software\Проба)").error()));
}

TEST_CASE("a running copy is the same file, or what lies at the same path") {
  const Scratch scratch;
  const Path program = put_file(scratch / R"(Наша\quenderwick.exe)", MUST(read_file(MUST(system_dir()) / "cmd.exe")));
  const Path link = scratch / R"(other\QUENDERWICK.exe)";
  MUST(create_directories(link.parent()));
  REQUIRE(CreateHardLinkW(link.c_str(), program.c_str(), nullptr));
  // Wine names every process of one file after the first of its names to run, so only the link runs.
  const AnonymousPipe input = MUST(create_anonymous_pipe());
  const IdleProcess linked(MUST(spawn({.program = link, .input = input.read.get()})));

  const auto pids = [](const Path& path, CopyOf copy_of) {
    std::vector<std::uint32_t> found;
    for (const RunningCopy& copy : MUST(find_running_copies(path, copy_of))) {
      CHECK(copy.process.has_value());
      found.push_back(copy.pid);
    }
    return found;
  };
  CHECK(pids(program, CopyOf::file) == std::vector{linked.pid()});
  CHECK(pids(program, CopyOf::path).empty());
  CHECK(pids(scratch / R"(OTHER\quenderwick.exe)", CopyOf::path) == std::vector{linked.pid()});
}

// Whether the token that the thread acts with, its own or the process's, has the privilege enabled.
static bool acts_with(const wchar_t* name) {
  Handle token;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
    REQUIRE(GetLastError() == ERROR_NO_TOKEN);
    REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
  }
  PRIVILEGE_SET wanted{.PrivilegeCount = 1, .Control = PRIVILEGE_SET_ALL_NECESSARY};
  REQUIRE(LookupPrivilegeValueW(nullptr, name, &wanted.Privilege[0].Luid));
  BOOL enabled = FALSE;
  REQUIRE(PrivilegeCheck(token.get(), &wanted, &enabled));
  return enabled;
}

TEST_CASE("privileges are switched on for the calling thread alone, which then takes back the token it had") {
  REQUIRE(!acts_with(SE_BACKUP_NAME));
  const auto on_another_thread = [](const wchar_t* name) {
    bool found = true;
    std::jthread([&] { found = acts_with(name); }).join();
    return found;
  };
  {
    const ScopedPrivilege backup({SE_BACKUP_NAME});
    {
      const ScopedPrivilege restore({SE_RESTORE_NAME});
      CHECK((backup.enabled() && restore.enabled()));
      CHECK((acts_with(SE_BACKUP_NAME) && acts_with(SE_RESTORE_NAME)));
      CHECK((!on_another_thread(SE_BACKUP_NAME) && !on_another_thread(SE_RESTORE_NAME)));
    }
    CHECK((acts_with(SE_BACKUP_NAME) && !acts_with(SE_RESTORE_NAME)));
  }
  CHECK((!acts_with(SE_BACKUP_NAME) && !acts_with(SE_RESTORE_NAME)));

  // A thread that impersonates, as a client's request does, goes on impersonating.
  REQUIRE(ImpersonateSelf(SecurityIdentification));
  {
    const ScopedPrivilege privileges({SE_RESTORE_NAME});
  }
  Handle token;
  CHECK(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()));
  CHECK(MUST(token_number(token.get(), TokenImpersonationLevel)) == SecurityIdentification);
  CHECK(!acts_with(SE_RESTORE_NAME));
  RevertToSelf();
}

TEST_CASE("a file lock is waited for until its holder's handle closes, and no longer than its limit") {
  const Path folder(R"(C:\locks)");
  std::optional held = MUST(lock_file(folder, "held.lock", 1s));
  CHECK(lock_file(folder, "held.lock", 20ms).error().code == WAIT_TIMEOUT);
  const Event taken;
  const std::jthread rival([&] {
    if (lock_file(folder, "held.lock", 60s)) taken.set();
  });
  held.reset();
  CHECK(wait_for(taken.get(), 60s));
}

TEST_CASE("a waiter takes the lock when its holder goes, though another's open keeps the file") {
  const Path folder(R"(C:\locks-kept)");
  std::optional held = MUST(lock_file(folder, "held.lock", 1s));
  const Event taken;
  std::jthread rival([&] {
    if (lock_file(folder, "held.lock", 60s)) taken.set();
  });
  const Handle bystander = MUST(open_file(folder / "held.lock", {.share = FILE_SHARE_READ | FILE_SHARE_WRITE}));
  CHECK(!wait_for(taken.get(), 200ms));
  held.reset();
  CHECK(wait_for(taken.get(), 60s));
}

TEST_CASE("a lock file goes with its last holder, and stays for one that has it open") {
  const Path folder(R"(C:\locks-removed)");
  std::optional first = MUST(lock_file(folder, "a.lock", 1s));
  std::optional waiter = MUST(open_file(folder / "a.lock", {.share = FILE_SHARE_READ | FILE_SHARE_WRITE}));
  first.reset();
  CHECK(MUST(if_found(link_metadata(folder / "a.lock"))).has_value());
  waiter.reset();
  MUST(lock_file(folder, "a.lock", 1s));
  CHECK(!MUST(if_found(link_metadata(folder))).has_value());
}

// The moment is not forced: many rounds meet the holder at each of its steps, the more often the busier the machine;
// alone on an idle one they may meet none.
TEST_CASE("a waiter that begins just as the last holder goes, removing the file and the folder, takes the lock") {
  const Path folder(R"(C:\locks-going)");
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    std::optional held = MUST(lock_file(folder, "held.lock", 1s));
    const Event go;
    const std::jthread rival([&] {
      wait_for(go.get(), 60s);
      if (!lock_file(folder, "held.lock", 60s)) ++refused;
    });
    go.set();
    held.reset();
  }
  CHECK(refused == 0);
}

TEST_CASE("a waiter asks again for the folder while the last holder has it open to remove it") {
  const Path folder(R"(C:\locks-removing)");
  std::optional held = MUST(lock_file(folder, "held.lock", 1s));
  // The holder's removal opens the folder with leave to delete it, which the waiter's open of it does not share. A
  // waiter that has not reached the folder within the pause can only let a refusal pass unseen.
  std::optional removal = MUST(open_file(folder, {.access = DELETE, .flags = the_entry_itself}));
  const Event taken;
  const Event refused;
  const std::jthread rival([&] { (lock_file(folder, "held.lock", 60s) ? taken : refused).set(); });
  REQUIRE(!wait_for(refused.get(), 200ms));
  removal.reset();
  held.reset();
  CHECK(wait_for(taken.get(), 60s));
}
