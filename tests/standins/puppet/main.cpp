// Plays any program that the installer starts or stops. Every run adds its path and arguments to C:\puppet.txt.
//
//   --hold FILE   keeps the file open, shared with nobody, until its own input ends
//   --hold-shared PATH
//                 keeps the file or folder open, shared for all but deletion, until its own input ends
//   --hold-open PATH
//                 keeps the file or folder open, shared for all, deletion too, until its own input ends
//   --hold-to-delete PATH
//                 keeps the file or folder open for deletion, shared with nobody, until its own input ends
//   --lock NAME   holds the named mutex until its own input ends
//   --lock-file PATH
//                 holds the lock of that file until its own input ends
//   --window      has a window, and notes "closed", runs the command in PUPPET_RUN, if any, and ends when that is
//                 asked to close, as an application saves its settings on its way out
//   otherwise     runs the command in PUPPET_RUN, if any, and ends with the code in PUPPET_EXIT, or 0
#include <cstdlib>

#include "common/base/unicode.hpp"
#include "common/win/console.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/file_lock.hpp"

namespace {

void note(std::string_view line) {
  const auto log =
      win::open_file(win::Path(R"(C:\puppet.txt)"), {.access = FILE_APPEND_DATA, .disposition = OPEN_ALWAYS});
  win::write_all(log.value().get(), fmt::format("{}\n", line)).value();
}

void announce_readiness() {
  win::write_text(win::Stream::output, "ready\n").value();
}

int hold(const win::Path& path, DWORD share = 0, DWORD access = GENERIC_READ) {
  const win::Handle file =
      win::open_file(path, {.access = access, .share = share, .flags = FILE_FLAG_BACKUP_SEMANTICS}).value();
  announce_readiness();
  win::read_up_to(win::stream_handle(win::Stream::input), SIZE_MAX).ignore();
  return 0;
}

// A mutex of that name, made first and owned, as any account may.
int lock(const std::wstring& name) {
  const win::Handle held = win::owned_handle(CreateMutexW(nullptr, TRUE, name.c_str())).value();
  announce_readiness();
  win::read_up_to(win::stream_handle(win::Stream::input), SIZE_MAX).ignore();
  return 0;
}

int lock_file(const win::Path& path) {
  const win::FileLock held = win::lock_file(path.parent(), path.name(), 10s).value();
  announce_readiness();
  win::read_up_to(win::stream_handle(win::Stream::input), SIZE_MAX).ignore();
  return 0;
}

void run_command() {
  if (const auto command = win::environment_variable(L"PUPPET_RUN")) _wsystem(command->c_str());
}

int wait_for_close() {
  CreateWindowW(L"STATIC", L"puppet", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  announce_readiness();
  MSG message;
  GetMessageW(&message, nullptr, WM_CLOSE, WM_CLOSE);
  note("closed");
  run_command();
  return 0;
}

}  // namespace

int wmain() {
  const std::vector<std::wstring> arguments = win::arguments();
  if (arguments.size() == 2 && arguments[0] == L"--hold") return hold(win::Path(arguments[1]));
  if (arguments.size() == 2 && arguments[0] == L"--hold-shared") {
    return hold(win::Path(arguments[1]), FILE_SHARE_READ | FILE_SHARE_WRITE);
  }
  if (arguments.size() == 2 && arguments[0] == L"--hold-open") {
    return hold(win::Path(arguments[1]), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  }
  if (arguments.size() == 2 && arguments[0] == L"--hold-to-delete") return hold(win::Path(arguments[1]), 0, DELETE);
  if (arguments.size() == 2 && arguments[0] == L"--lock") return lock(arguments[1]);
  if (arguments.size() == 2 && arguments[0] == L"--lock-file") return lock_file(win::Path(arguments[1]));
  if (arguments.size() == 1 && arguments[0] == L"--window") return wait_for_close();

  std::string line = win::current_exe().value().text();
  for (const std::wstring& argument : arguments) line += '|' + base::to_utf8(argument);
  note(line);
  run_command();
  return std::stoi(win::environment_variable(L"PUPPET_EXIT").value_or(L"0"));
}
