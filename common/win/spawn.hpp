// Starting a child process: always by an absolute path, and with no handle but those it is given.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace win {

struct Command {
  Path program;
  std::vector<std::string> arguments;                          // each is quoted by the standard rules
  std::string raw_arguments;                                   // appended as it is, for a program with rules of its own
  Path working_folder;                                         // empty for this process's own
  std::optional<std::vector<std::wstring>> environment;        // "NAME=value" each; none for this process's own
  std::vector<std::pair<std::string, std::string>> variables;  // set on top of that environment
  std::vector<std::string> removed_variables;                  // left out of it
  DWORD flags = CREATE_NO_WINDOW;
  // The standard streams. When any is given, the others lead to "NUL"; when none is, nothing is inherited.
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  HANDLE job = nullptr;  // the child is put into it before its first instruction
  // The program's file, held open by the caller: a child that runs another file under that path is ended before its
  // first instruction.
  HANDLE image = nullptr;
  // Opened with PROCESS_CREATE_PROCESS: the child is that process's, and runs with its token. It inherits no stream.
  HANDLE parent = nullptr;
  // A primary token for the child in place of this process's own, such as a copy with fewer privileges.
  HANDLE token = nullptr;
};

struct Child {
  Handle process;
  std::uint32_t pid;
};

Result<Child> spawn(const Command& command);

std::wstring quote_argument(std::wstring_view argument);
std::wstring command_line(const Command& command);

Result<Handle> create_job();
// The job's processes will end when its last handle is closed.
Result<> set_kill_on_close(HANDLE job);
Result<Handle> create_kill_on_close_job();

struct AnonymousPipe {
  Handle read;
  Handle write;
};

Result<AnonymousPipe> create_anonymous_pipe();

}  // namespace win
